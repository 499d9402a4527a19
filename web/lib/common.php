<?php
// What every part of the pages shares: the camera's paths (below ZEL_ROOT in a sandbox) and the
// error that carries a sentence for the user.
declare(strict_types=1);

/** A request the pages refuse or cannot carry out; the message is shown to the user as is. */
class PageError extends RuntimeException
{
    public function __construct(string $sentence, public readonly int $httpStatus = 400)
    {
        parent::__construct($sentence);
    }
}

final class CameraPaths
{
    public const DATA_DISK = '/home/mirovane/RORERE';
    public const IMAGES = '/home/mirovane/RORERE/ZELJPGS';
    public const EXTRACTIONS = '/home/mirovane/RORERE/EXTRACTIONS';
    public const PALETTES = '/home/mirovane/RORERE/PALETTES';
    public const SETTINGS = '/home/mirovane/RORERE/settings.txt';
    public const INDICES = '/home/mirovane/RORERE/indices.txt';
    public const PREVIEW_JPG = '/var/www/html/image/pview.jpg';
    public const PREVIEW_PNG = '/var/www/html/image/pview.png';
    private const LOCK_FOLDER = '/run/lock';

    /** The sandbox root (ZEL_ROOT), "" on the camera itself. */
    public static function root(): string
    {
        $root = getenv('ZEL_ROOT');
        return $root === false ? '' : rtrim($root, '/');
    }

    /** A camera path as this machine reaches it. */
    public static function path(string $cameraPath): string
    {
        return self::root() . $cameraPath;
    }

    /** TRUE when the data disk is mounted (a line of the mount table names its folder). */
    public static function dataDiskMounted(): bool
    {
        foreach (@file(self::path('/proc/mounts')) ?: [] as $line) {
            if ((preg_split('/\s+/', trim($line))[1] ?? '') === self::DATA_DISK) {
                return true;
            }
        }
        return false;
    }

    /** The lock file that the pages of one camera (one segment key) share. */
    public static function lockFile(int $keyBase): string
    {
        $folder = self::path(self::LOCK_FOLDER);
        if (!is_dir($folder)) {
            @mkdir($folder, 0777, true);
        }
        return sprintf('%s/zelcam-web-%x.lock', $folder, $keyBase);
    }

    /** The camera program's heartbeat, beside the lock file (it writes it as root). */
    public static function beatFile(int $keyBase): string
    {
        return sprintf('%s/zelcam-camera-%x.beat', self::path(self::LOCK_FOLDER), $keyBase);
    }

    /** The last status report or picture list the pages got (`kind`). */
    public static function lastKnownFile(int $keyBase, string $kind): string
    {
        return sprintf('%s/zelcam-last-%s-%x.txt', self::path(self::LOCK_FOLDER), $kind, $keyBase);
    }

    /**
     * A name as the camera lists pictures and control files: one plain file name, nothing that
     * could lead to another folder.
     */
    public static function isPlainName(string $name): bool
    {
        return $name !== '' && $name !== '.' && $name !== '..' && strlen($name) <= 64
            && preg_match('/^[A-Za-z0-9._-]+$/D', $name) === 1;
    }
}

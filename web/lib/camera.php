<?php
// The camera as the pages see it: its status report taken apart, its picture list, and each
// operation of the web link with its time limit, checked arguments and sentence on failure.
declare(strict_types=1);

require_once __DIR__ . '/common.php';
require_once __DIR__ . '/zellink.php';

/** The status report ('G'): the camera's own labels and values, and what is read out of them. */
final class CameraStatus
{
    /** @var list<array{label: string, value: string}> count, time, metadata, left, system, background */
    public array $fields = [];
    public ?int $pictureCount = null;
    public ?int $picturesLeft = null;
    public string $time = '';
    public string $metadata = '';
    public string $background = '';
    public bool $diskPresent = false;
    public ?int $diskMiB = null;
    /** @var array{lon: float, lonRef: string, lat: float, latRef: string}|null */
    public ?array $position = null;
    /** @var array{heading: float, roll: float, pitch: float}|null */
    public ?array $attitude = null;
    /** @var array{gyro: int, acc: int, mag: int}|null calibration levels while still calibrating */
    public ?array $calibration = null;
    /** @var array<string, int> light readings by band: RED, GRN, BLU, NIR */
    public array $light = [];

    public const FIELDS = ['count', 'time', 'metadata', 'left', 'system', 'background'];

    public static function parse(string $report): self
    {
        $status = new self();
        $text = str_starts_with($report, '#') ? substr($report, 1) : $report;
        $lines = preg_split('/<br>\n?/i', $text) ?: [];
        foreach (array_slice($lines, 0, count(self::FIELDS)) as $line) {
            $colon = strpos($line, ':');
            $status->fields[] = $colon === false
                ? ['label' => '', 'value' => trim($line)]
                : ['label' => trim(substr($line, 0, $colon)), 'value' => trim(substr($line, $colon + 1))];
        }
        $value = fn (int $i) => $status->fields[$i]['value'] ?? '';
        $status->pictureCount = preg_match('/^\d+$/D', $value(0)) ? (int)$value(0) : null;
        $status->time = $value(1);
        $status->metadata = $value(2);
        $status->picturesLeft = preg_match('/^-?\d+$/D', $value(3)) ? (int)$value(3) : null;
        $status->background = $value(5);
        // With the data disk the system line gives its size ("...:NNNM ..."); without, "...!:0".
        if (preg_match('/:(\d+)M /', $value(4), $m)) {
            $status->diskPresent = true;
            $status->diskMiB = (int)$m[1];
        }
        $status->readMetadata($status->metadata);
        if (preg_match_all('/(RED|GRN|BLU|NIR)<svg.*?<\/svg>\s*(\d+)/s', $report, $bars, PREG_SET_ORDER)) {
            foreach ($bars as $bar) {
                $status->light[$bar[1]] = (int)$bar[2];
            }
        }
        return $status;
    }

    /**
     * The metadata line in any of the camera's languages, by its numbers: two with N/S/E/W
     * letters are a position (longitude first), three more the attitude; a line without decimals
     * but with three "=" levels is a calibrating inertial unit.
     */
    private function readMetadata(string $line): void
    {
        preg_match_all('/(-?\d+\.\d+)(?: ([NSEW]))?/', $line, $m, PREG_SET_ORDER);
        $numbers = array_map(fn ($x) => (float)$x[1], $m);
        $withLetter = array_values(array_filter($m, fn ($x) => ($x[2] ?? '') !== ''));
        if (count($withLetter) >= 2 && (count($numbers) === 2 || count($numbers) === 5)) {
            $this->position = [
                'lon' => (float)$withLetter[0][1], 'lonRef' => $withLetter[0][2],
                'lat' => (float)$withLetter[1][1], 'latRef' => $withLetter[1][2],
            ];
            $numbers = array_slice($numbers, 2);
        }
        if (count($numbers) === 3) {
            $this->attitude = ['heading' => $numbers[0], 'roll' => $numbers[1], 'pitch' => $numbers[2]];
        } elseif ($numbers === [] && preg_match('/=([0-9a-f]+),[^=]*=([0-9a-f]+),[^=]*=([0-9a-f]+)/i', $line, $c)) {
            $this->calibration = ['gyro' => hexdec($c[1]), 'acc' => hexdec($c[2]), 'mag' => hexdec($c[3])];
        }
    }
}

/** The camera program is not answering: said at once, before anything is asked of it. */
final class CameraAway extends PageError
{
    public function __construct()
    {
        parent::__construct('The camera program is not answering.', 503);
    }
}

/** What the camera program publishes once a second while it polls the pages' requests. */
final class Heartbeat
{
    // Older than this, no one takes the pages' requests (the camera beats every second).
    private const STALE_MS = 5000;

    public function __construct(
        public readonly int $pid,
        public readonly int $beatMs,
        public readonly int $pictures,
        public readonly bool $series
    ) {
    }

    public static function read(int $keyBase): ?self
    {
        $text = @file_get_contents(CameraPaths::beatFile($keyBase));
        if (!is_string($text)
            || !preg_match('/^pid (\d+)\nbeat (\d+)\npictures (-?\d+)\nseries ([01])\n/', $text, $m)) {
            return null;
        }
        return new self((int)$m[1], (int)$m[2], (int)$m[3], $m[4] === '1');
    }

    /** TRUE when the beat is recent (a beat from the future is from an earlier boot). */
    public function fresh(): bool
    {
        $age = ZelLink::nowMs() - $this->beatMs;
        return $age >= -1000 && $age <= self::STALE_MS;
    }
}

/** The last values the camera gave, for showing (marked as old) while it does not answer. */
final class LastKnown
{
    public static function save(int $keyBase, string $kind, string $text): void
    {
        $file = CameraPaths::lastKnownFile($keyBase, $kind);
        if (@file_put_contents($file . '.new', $text) !== false) {
            @rename($file . '.new', $file);
        }
    }

    /** @return array{text: string, time: int}|null */
    public static function load(int $keyBase, string $kind): ?array
    {
        $file = CameraPaths::lastKnownFile($keyBase, $kind);
        $text = @file_get_contents($file);
        $time = @filemtime($file);
        return is_string($text) && $time !== false ? ['text' => $text, 'time' => $time] : null;
    }
}

final class Camera
{
    private const TIMEOUT_MS = 10000;
    private const PREVIEW_WAIT_MS = 10000;
    private const UNCHANGED_PREVIEW_MS = 2000;
    // Reading at most this much of a capture for its JPEG part (a preview-sized JPEG).
    private const JPEG_PART_MAX = 1 << 20;
    private const MAX_PAGES = 64;
    private const POLL_US = 50000; // for what the camera's main thread does after answering

    public function __construct(private ZelLink $link)
    {
    }

    public static function fromEnvironment(): self
    {
        $base = ZelLink::keyBase();
        return new self(new ZelLink($base, CameraPaths::lockFile($base)));
    }

    /** TRUE when the camera program takes requests now (its heartbeat is recent). */
    public function answering(): bool
    {
        return Heartbeat::read($this->link->base())?->fresh() ?? false;
    }

    public function status(): CameraStatus
    {
        $report = $this->exclusive(function (ZelLink $l) {
            $this->expect($l->request('G', '', self::TIMEOUT_MS));
            return $l->reply();
        });
        LastKnown::save($this->link->base(), 'status', $report);
        return CameraStatus::parse($report);
    }

    /** @return array{status: CameraStatus, time: int}|null the last report the pages got */
    public function lastStatus(): ?array
    {
        $last = LastKnown::load($this->link->base(), 'status');
        return $last === null ? null : ['status' => CameraStatus::parse($last['text']), 'time' => $last['time']];
    }

    /** @return list<string> the picture names, in the camera's order (number 1 first) */
    public function pictures(): array
    {
        $names = $this->exclusive(fn (ZelLink $l) => $this->listNow($l));
        LastKnown::save($this->link->base(), 'pictures', implode("\n", $names));
        return $names;
    }

    /** @return array{names: list<string>, time: int}|null the last list the pages got */
    public function lastPictures(): ?array
    {
        $last = LastKnown::load($this->link->base(), 'pictures');
        return $last === null ? null
            : ['names' => $last['text'] === '' ? [] : explode("\n", $last['text']), 'time' => $last['time']];
    }

    /** The picture's number (1-based) when the camera lists it; a sentence otherwise. */
    public function number(string $name): int
    {
        return $this->exclusive(fn (ZelLink $l) => $this->numberNow($l, $name));
    }

    public function metadata(string $name): string
    {
        return $this->exclusive(function (ZelLink $l) use ($name) {
            $number = $this->numberNow($l, $name);
            $l->markImageOut();
            $this->expect($l->request('M', "$number 0", self::TIMEOUT_MS));
            return $l->imageOut();
        });
    }

    /**
     * Deletes the picture at `number` once the camera's list still has `name` there; the
     * camera checks the name again as it deletes.
     */
    public function delete(string $name, int $number): void
    {
        $this->exclusive(function (ZelLink $l) use ($name, $number) {
            $names = $this->listNow($l);
            if ($number < 1 || $number > count($names)) {
                throw new PageError(sprintf(
                    'There is no picture number %d: the camera lists %d.',
                    $number,
                    count($names)
                ));
            }
            self::checkName($name);
            if ($names[$number - 1] !== $name) {
                throw new PageError(sprintf(
                    'Picture number %d is no longer %s: the list has changed. Nothing was deleted.',
                    $number,
                    $name
                ), 409);
            }
            $this->expect($l->request('d', "$number $name", self::TIMEOUT_MS));
        });
    }

    /** Erases every picture ('E', done by the camera's main thread); waits until the list is empty. */
    public function eraseAll(): bool
    {
        $this->send('E');
        return ZelLink::waitFor(fn () => !$this->answering() || $this->pictures() === [], self::TIMEOUT_MS, self::POLL_US)
            && $this->answering();
    }

    public function formatDisk(): void
    {
        $this->send('F');
    }

    public function takeOne(): void
    {
        $this->send('U');
    }

    /** Starts the timed series, or stops it when it runs ('T'). */
    public function startOrStopSeries(): void
    {
        $this->send('T');
    }

    public function liveView(bool $on): void
    {
        $this->send($on ? 'V' : 'v');
    }

    /** 0 for automatic exposure, otherwise the fixed exposure time in microseconds. */
    public function setExposure(int $microseconds): void
    {
        $this->send('X', (string)$microseconds);
    }

    public function setClock(int $seconds): void
    {
        $this->send('c', (string)$seconds);
    }

    /** The JPEG preview the camera makes of a picture ('P'), or a sentence when none came. */
    public function preview(string $name): string
    {
        return $this->exclusive(function (ZelLink $l) use ($name) {
            $number = $this->numberNow($l, $name);
            $file = CameraPaths::path(CameraPaths::PREVIEW_JPG);
            // Without the old file a new one is plainly this picture's; where the web server may
            // not remove it, a changed file is, and an unchanged one after a while.
            @unlink($file);
            $before = self::fileState($file);
            $this->expect($l->request('P', "$number 0", self::TIMEOUT_MS));
            // The camera's main thread writes the file after the request is acknowledged.
            $jpeg = null;
            ZelLink::waitFor(function () use ($file, $before, &$jpeg) {
                $state = self::fileState($file);
                if ($state === null || $state === $before) {
                    return false;
                }
                usleep(self::POLL_US); // a file still being written grows
                if (self::fileState($file) !== $state) {
                    return false;
                }
                $jpeg = @file_get_contents($file);
                return $jpeg !== false && str_starts_with($jpeg, "\xFF\xD8");
            }, $before === null ? self::PREVIEW_WAIT_MS : self::UNCHANGED_PREVIEW_MS, self::POLL_US);
            if ($jpeg === null && $before !== null) {
                // The same preview as before leaves the file unchanged.
                $jpeg = @file_get_contents($file);
            }
            if (!is_string($jpeg) || !str_starts_with($jpeg, "\xFF\xD8")) {
                throw new PageError("The camera made no preview of $name.", 404);
            }
            return $jpeg;
        });
    }

    /** Page `layer` of the picture's extraction file as a PNG made by the camera ('x'). */
    public function extractionPage(string $name, int $layer): string
    {
        return $this->exclusive(function (ZelLink $l) use ($name, $layer) {
            $number = $this->numberNow($l, $name);
            $pages = self::extractionPageCount($name);
            if ($pages === 0) {
                throw new PageError("$name has no extraction file yet.", 404);
            }
            if ($layer < 0 || $layer >= $pages) {
                throw new PageError(sprintf(
                    'The extraction file of %s has pages 1 to %d; there is no page %d.',
                    $name,
                    $pages,
                    $layer + 1
                ), 404);
            }
            $file = CameraPaths::path(CameraPaths::PREVIEW_PNG);
            @unlink($file); // so that a failed conversion is not mistaken for this page
            clearstatcache();
            $this->expect($l->request('x', "$number $layer", self::TIMEOUT_MS));
            $png = @file_get_contents($file);
            if (!is_string($png) || !str_starts_with($png, "\x89PNG")) {
                throw new PageError("The camera could not show page " . ($layer + 1) . " of $name.", 500);
            }
            return $png;
        });
    }

    // ------------------------------------------------------------ picture files, read directly

    /** The extraction file's name (QVR00012.JPG gives QVX00012.TIF). */
    public static function extractionName(string $name): string
    {
        return substr_replace(substr($name, 0, -3) . 'TIF', 'X', 2, 1);
    }

    public static function capturePath(string $name): string
    {
        self::checkName($name);
        return CameraPaths::path(CameraPaths::IMAGES . '/' . $name);
    }

    public static function extractionPath(string $name): string
    {
        self::checkName($name);
        return CameraPaths::path(CameraPaths::EXTRACTIONS . '/' . self::extractionName($name));
    }

    /** The JPEG at the start of a capture, up to its end marker; null when there is none. */
    public static function jpegPart(string $name): ?string
    {
        $bytes = @file_get_contents(self::capturePath($name), false, null, 0, self::JPEG_PART_MAX);
        if (!is_string($bytes) || !str_starts_with($bytes, "\xFF\xD8")) {
            return null;
        }
        $at = 2;
        $length = strlen($bytes);
        // Marker segments up to the start of the scan, then the entropy-coded data, in which a
        // 0xFF byte is always followed by 0x00 or a restart marker until the end marker.
        while ($at + 4 <= $length && $bytes[$at] === "\xFF") {
            $marker = ord($bytes[$at + 1]);
            $segment = unpack('n', $bytes, $at + 2)[1];
            $at += 2 + $segment;
            if ($marker === 0xDA) {
                $end = strpos($bytes, "\xFF\xD9", $at);
                return $end === false ? null : substr($bytes, 0, $end + 2);
            }
        }
        return null;
    }

    /** TRUE when the capture starts as a JPEG, whose first part the list shows small. */
    public static function hasJpeg(string $name): bool
    {
        return @file_get_contents(self::capturePath($name), false, null, 0, 2) === "\xFF\xD8";
    }

    /** The number of pages (images) of the picture's extraction file; 0 when there is none. */
    public static function extractionPageCount(string $name): int
    {
        $f = @fopen(self::extractionPath($name), 'rb');
        if ($f === false) {
            return 0;
        }
        try {
            $size = fstat($f)['size'];
            $head = fread($f, 8);
            if (!is_string($head) || strlen($head) < 8) {
                return 0;
            }
            $order = substr($head, 0, 2) === 'II' ? 'V' : (substr($head, 0, 2) === 'MM' ? 'N' : null);
            if ($order === null) {
                return 0;
            }
            $short = $order === 'V' ? 'v' : 'n';
            $offset = unpack($order, $head, 4)[1];
            $pages = 0;
            $seen = [];
            while ($offset >= 8 && $offset + 2 <= $size && !isset($seen[$offset]) && $pages < self::MAX_PAGES) {
                $seen[$offset] = true;
                fseek($f, $offset);
                $count = unpack($short, (string)fread($f, 2))[1] ?? 0;
                fseek($f, $offset + 2 + 12 * $count);
                $next = (string)fread($f, 4);
                ++$pages;
                $offset = strlen($next) === 4 ? unpack($order, $next)[1] : 0;
            }
            return $pages;
        } finally {
            fclose($f);
        }
    }

    /** A name the camera could have listed: checked before it is put into any path. */
    public static function checkName(string $name): void
    {
        if (!self::isUsableName($name)) {
            throw new PageError('That is not the name of a picture.');
        }
    }

    /** TRUE for a listed name that the pages can open, download and delete safely. */
    public static function isUsableName(string $name): bool
    {
        return CameraPaths::isPlainName($name) && preg_match('/\.[A-Za-z]{3}$/D', $name) === 1;
    }

    // ------------------------------------------------------------ inside an exclusive exchange

    /** @return list<string> */
    private function listNow(ZelLink $l): array
    {
        $list = $l->askForList(self::TIMEOUT_MS);
        $this->expect($list === null ? ZelLink::NOT_DONE : ZelLink::DONE);
        return ZelLink::pictureNames($list);
    }

    /** Work with the link, once the camera program is known to answer. */
    private function exclusive(callable $work): mixed
    {
        if (!$this->answering()) {
            throw new CameraAway();
        }
        return $this->link->exclusive($work);
    }

    private function numberNow(ZelLink $l, string $name): int
    {
        self::checkName($name);
        $at = array_search($name, $this->listNow($l), true);
        if ($at === false) {
            throw new PageError("The camera does not list a picture named $name.", 404);
        }
        return $at + 1;
    }

    private function send(string $letter, string $args = ''): void
    {
        $this->exclusive(fn (ZelLink $l) => $this->expect($l->request($letter, $args, self::TIMEOUT_MS)));
    }

    /** A request not carried out says so; one that may still happen says what the camera shows. */
    private function expect(string $outcome): void
    {
        if ($outcome === ZelLink::DONE) {
            return;
        }
        if ($outcome === ZelLink::NOT_DONE) {
            throw new PageError(sprintf(
                t('The camera did not answer within %d seconds; nothing was done.'),
                self::TIMEOUT_MS / 1000
            ), 503);
        }
        $beat = Heartbeat::read($this->link->base());
        $now = $beat === null ? '' : ' ' . sprintf(
            t('The camera last reported %d pictures; the timed series is %s.'),
            $beat->pictures,
            $beat->series ? t('on') : t('off')
        );
        throw new PageError(sprintf(
            t('The camera took the request but did not finish it within %d seconds: it may still be carried out.'),
            self::TIMEOUT_MS / 1000
        ) . $now, 503);
    }

    /** Size, time and content digest of a file; null when it is missing. */
    private static function fileState(string $file): ?string
    {
        clearstatcache(true, $file);
        $hash = @md5_file($file);
        return $hash === false ? null : $hash . ':' . @filesize($file) . ':' . @filemtime($file);
    }
}

<?php
// The camera's web link as a page uses it: six System V shared-memory segments (shmop), a
// request written as '#', letter, argument text and deadline, the camera's '%' while it works on
// it and '@' when it is done ('!': not done), and the replies in the web reply and image-out
// segments. Pages served at the same time take turns
// through a lock file, since the request slot and the replies are one for all of them.
declare(strict_types=1);

final class ZelLinkError extends RuntimeException
{
}

final class ZelLink
{
    // Segments by their offset from the base key (0x5551 on the camera).
    public const WEB_IN = 0;
    public const WEB_OUT = 1;
    public const IMAGE_OUT = 2;
    public const CRON_IN = 3;
    public const CRON_OUT = 4;
    public const INDEX_MSG = 5;

    private const SIZES = [1024, 1024, 2544896, 1024, 1024, 2542896];
    private const REQUEST_SIZE = 1024;
    private const WAITING = '#';
    private const TAKEN = '%';      // the camera is carrying it out
    private const HANDLED = '@';
    private const REFUSED = '!';    // not carried out (withdrawn, or dropped by the camera)
    // The deadline field: "DL" and the CLOCK_MONOTONIC millisecond after which the camera no
    // longer takes the request; the request text stays before it.
    private const DEADLINE_AT = 1000;

    // What became of a request.
    public const DONE = 'done';
    public const NOT_DONE = 'not done';
    public const MAYBE = 'maybe';
    // Bytes of the image-out segment a page marks before asking, to tell the new reply from
    // what an earlier, longer one left behind (no reply byte is 0xFF).
    private const MARK = "\xFF";
    private const LIST_CHUNK = 65536;
    // The camera's word for an empty list, in each of its languages.
    private const NO_PICTURES = ['EMPTY', 'VACÍO', 'LEER', 'VIDE', '空'];

    private int $base;
    private ?string $lockFile;
    /** @var array<int, Shmop> */
    private array $segments = [];

    /** With a lock file, `exclusive` keeps other processes' requests out of an exchange. */
    public function __construct(?int $base = null, ?string $lockFile = null)
    {
        $this->base = $base ?? self::keyBase();
        $this->lockFile = $lockFile;
    }

    public function base(): int
    {
        return $this->base;
    }

    /**
     * Runs `work` while no other process using the same lock file talks to the camera; a
     * request and the reading of its reply then belong together. Gives up after the time limit.
     */
    public function exclusive(callable $work, int $timeoutMs = 20000): mixed
    {
        if ($this->lockFile === null) {
            return $work($this);
        }
        $lock = @fopen($this->lockFile, 'c');
        if ($lock === false) {
            throw new ZelLinkError('the lock file of the web link cannot be opened');
        }
        try {
            if (!self::waitFor(fn () => flock($lock, LOCK_EX | LOCK_NB), $timeoutMs)) {
                throw new ZelLinkError('the camera is busy with other pages');
            }
            try {
                return $work($this);
            } finally {
                flock($lock, LOCK_UN);
            }
        } finally {
            fclose($lock);
        }
    }

    /** The key that stands for 0x5551: ZEL_SHM_KEY (decimal or 0x-hexadecimal) in a sandbox. */
    public static function keyBase(): int
    {
        $value = getenv('ZEL_SHM_KEY');
        if ($value === false || $value === '') {
            return 0x5551;
        }
        $base = intval($value, 0);
        return $base > 0 ? $base : 0x5551;
    }

    /** A segment, created when the camera has not made it yet. */
    public function segment(int $which): Shmop
    {
        if (!isset($this->segments[$which])) {
            $shm = @shmop_open($this->base + $which, 'c', 0666, self::SIZES[$which]);
            if ($shm === false) {
                throw new ZelLinkError(sprintf('segment 0x%x cannot be opened', $this->base + $which));
            }
            $this->segments[$which] = $shm;
        }
        return $this->segments[$which];
    }

    /**
     * Writes a request without waiting: letter, arguments and deadline (a CLOCK_MONOTONIC
     * millisecond, or none) first, the state byte last.
     */
    public function post(string $letter, string $args = '', bool $cron = false, ?int $deadlineMs = null): void
    {
        $text = $letter . $args;
        if (strlen($letter) !== 1 || strlen($text) > self::DEADLINE_AT - 2 || str_contains($text, "\0")) {
            throw new ZelLinkError('malformed request');
        }
        $slot = $this->segment($cron ? self::CRON_IN : self::WEB_IN);
        shmop_write($slot, $text . "\0", 1);
        $deadline = $deadlineMs === null ? '' : 'DL' . $deadlineMs;
        shmop_write($slot, str_pad($deadline, self::REQUEST_SIZE - self::DEADLINE_AT, "\0"), self::DEADLINE_AT);
        shmop_write($slot, self::WAITING, 0);
    }

    /** Milliseconds of CLOCK_MONOTONIC, the clock the camera judges deadlines by. */
    public static function nowMs(): int
    {
        return intdiv(hrtime(true), 1000000);
    }

    private function state(bool $cron = false): string
    {
        return shmop_read($this->segment($cron ? self::CRON_IN : self::WEB_IN), 0, 1);
    }

    /** TRUE when no request of the web slot is waiting or being carried out. */
    public function free(): bool
    {
        $state = $this->state();
        return $state !== self::WAITING && $state !== self::TAKEN;
    }

    /**
     * One web request with a deadline: DONE, NOT_DONE (never carried out: not taken before
     * the deadline, which the camera then refuses, or refused) or MAYBE (taken and not
     * finished in time: it may still happen).
     */
    public function request(string $letter, string $args = '', int $timeoutMs = 10000): string
    {
        if (!self::waitFor(fn () => $this->free(), $timeoutMs)) {
            return self::NOT_DONE;
        }
        $deadline = self::nowMs() + $timeoutMs;
        $this->post($letter, $args, false, $deadline);
        do {
            $state = $this->state();
            if ($state === self::HANDLED) {
                return self::DONE;
            }
            if ($state === self::REFUSED) {
                return self::NOT_DONE;
            }
            usleep(2000);
        } while (self::nowMs() <= $deadline);
        // Past the deadline: a request the camera has not taken is never carried out. The
        // slot is freed for the next page.
        $state = $this->state();
        if ($state === self::WAITING) {
            shmop_write($this->segment(self::WEB_IN), self::REFUSED, 0);
            return self::NOT_DONE;
        }
        return match ($state) {
            self::HANDLED => self::DONE,
            self::TAKEN => self::MAYBE,
            default => self::NOT_DONE,
        };
    }

    /** TRUE once the camera has handled the last request of the slot. */
    public function handled(bool $cron = false): bool
    {
        return shmop_read($this->segment($cron ? self::CRON_IN : self::WEB_IN), 0, 1) === self::HANDLED;
    }

    /** Waits for the camera's '@'; FALSE after the time limit. */
    public function waitHandled(bool $cron = false, int $timeoutMs = 10000): bool
    {
        return self::waitFor(fn () => $this->handled($cron), $timeoutMs);
    }

    /** One web request: TRUE once it is carried out (see `request`). */
    public function ask(string $letter, string $args = '', int $timeoutMs = 10000): bool
    {
        return $this->request($letter, $args, $timeoutMs) === self::DONE;
    }

    /** The web reply text (the status report). */
    public function reply(): string
    {
        return self::untilNul(shmop_read($this->segment(self::WEB_OUT), 0, self::REQUEST_SIZE));
    }

    public function cronReply(): string
    {
        return self::untilNul(shmop_read($this->segment(self::CRON_OUT), 0, self::REQUEST_SIZE));
    }

    /** Marks the start of the image-out segment before a request that replies there. */
    public function markImageOut(int $length = 8192): void
    {
        shmop_write($this->segment(self::IMAGE_OUT), str_repeat(self::MARK, $length), 0);
    }

    /** The bytes the camera wrote into the image-out segment since the mark ("" for none). */
    public function imageOut(int $length = 8192): string
    {
        return rtrim(shmop_read($this->segment(self::IMAGE_OUT), 0, $length), self::MARK);
    }

    /** A request answered in the image-out segment; null when it was not handled in time. */
    public function askForImage(string $letter, string $args = '', int $timeoutMs = 10000): ?string
    {
        $this->markImageOut();
        return $this->ask($letter, $args, $timeoutMs) ? $this->imageOut() : null;
    }

    /**
     * The image list ('I'): the camera's text up to its NUL, however long the list is; "" when
     * no new list came, null when the request was not handled in time.
     */
    public function askForList(int $timeoutMs = 10000): ?string
    {
        $this->markImageOut(1);
        if (!$this->ask('I', '', $timeoutMs)) {
            return null;
        }
        $segment = $this->segment(self::IMAGE_OUT);
        if (shmop_read($segment, 0, 1) === self::MARK) {
            return '';
        }
        $size = shmop_size($segment);
        $text = '';
        for ($at = 0; $at < $size; $at += self::LIST_CHUNK) {
            $chunk = shmop_read($segment, $at, min(self::LIST_CHUNK, $size - $at));
            $end = strpos($chunk, "\0");
            if ($end !== false) {
                return $text . substr($chunk, 0, $end);
            }
            $text .= $chunk;
        }
        return $text;
    }

    /**
     * The picture names of an image list reply ('$', names each ending in a line feed), every
     * one in its place: the n-th name is picture number n. The reply for no pictures is one
     * word of the camera's language ("$EMPTY\n").
     */
    public static function pictureNames(string $list): array
    {
        $text = self::untilNul($list);
        if ($text === '' || $text[0] !== '$' || !str_ends_with($text, "\n")) {
            return [];
        }
        $names = explode("\n", substr($text, 1, -1));
        if (count($names) === 1 && in_array($names[0], self::NO_PICTURES, true)) {
            return [];
        }
        return $names;
    }

    private static function untilNul(string $bytes): string
    {
        $end = strpos($bytes, "\0");
        return $end === false ? $bytes : substr($bytes, 0, $end);
    }

    /** Polls `condition` every `pollUs` until it holds; FALSE after the time limit. */
    public static function waitFor(callable $condition, int $timeoutMs, int $pollUs = 2000): bool
    {
        $deadline = microtime(true) + $timeoutMs / 1000.0;
        while (!$condition()) {
            if (microtime(true) > $deadline) {
                return false;
            }
            usleep($pollUs);
        }
        return true;
    }
}

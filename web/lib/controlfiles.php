<?php
// The files on the data disk that the pages edit, in the formats the camera reads: the settings
// file (tagged records) and the index recipes (indices.txt) with the palettes of PALETTES. Each
// is checked value by value and written whole under a temporary name, then renamed, so the
// camera never reads half a file.
declare(strict_types=1);

require_once __DIR__ . '/common.php';

/** Replaces a file on the data disk in one step. */
function replaceFile(string $cameraPath, string $content, string $what): void
{
    $folder = dirname(CameraPaths::path($cameraPath));
    if (!CameraPaths::dataDiskMounted() || !is_dir($folder)) {
        throw new PageError("The data disk is not there; the $what cannot be saved.", 409);
    }
    $target = CameraPaths::path($cameraPath);
    $temp = sprintf('%s/.%s.web-%s', $folder, basename($cameraPath), bin2hex(random_bytes(4)));
    $f = @fopen($temp, 'xb');
    $ok = $f !== false;
    if ($ok) {
        $ok = fwrite($f, $content) === strlen($content) && fflush($f) && fsync($f);
        $ok = fclose($f) && $ok;
        $ok = $ok && @chmod($temp, 0666) && @rename($temp, $target);
    }
    if (!$ok) {
        @unlink($temp);
        throw new PageError("The $what could not be written: the data disk may be full or read-only.", 500);
    }
}

final class SettingsFile
{
    public const EOF_TAG = 500;
    public const MIN_BYTES = 300; // the camera waits for a settings file to reach this size
    public const MAX_BYTES = 4096;
    private const FIRST_TAG = 256;
    private const LAST_TAG = 300;
    private const KEX_TAG = 264; // always written as 1
    // What the camera holds when no file gave a value (tags 256 to 300 not listed are 0).
    private const DEFAULTS = [
        256 => 179, 257 => 260001, 259 => 115200, 264 => 1, 265 => -7, 271 => 10, 272 => 5,
        274 => 1, 280 => 60, 282 => 1, 287 => 100, 290 => 1, 292 => 1,
    ];

    /**
     * The values of a settings text as the camera reads it: a record is a tag in its first four
     * characters and a value in the next twenty; the first control character after the tag ends
     * it, further control characters are skipped, and a record never spans more than 24.
     *
     * @return array<int, int> tag => value, for the records before the end record
     */
    public static function parse(string $text): array
    {
        $text = substr($text, 0, self::MAX_BYTES);
        $length = strlen($text);
        $values = [];
        $cursor = 0;
        while ($length - $cursor >= 5) {
            $start = $cursor;
            $tag = self::number(substr($text, $start, 4));
            $value = self::number(substr($text, $start + 4, 20));
            if ($tag === self::EOF_TAG) {
                break;
            }
            if ($tag >= self::FIRST_TAG && $tag <= self::LAST_TAG) {
                $values[$tag] = $value;
            }
            $cursor = $start + 24;
            for ($i = $start + 4; $i < $start + 24; ++$i) {
                if ($i >= $length || ord($text[$i]) < 32) { // the end of the text counts as NUL
                    $next = $i + 1;
                    while ($next < $start + 24 && $next < $length && ord($text[$next]) < 32) {
                        ++$next;
                    }
                    $cursor = $next;
                    break;
                }
            }
        }
        return $values;
    }

    /** Every stored tag with its value, in the camera's own layout. */
    public static function format(array $values): string
    {
        $text = '';
        for ($tag = self::FIRST_TAG; $tag <= self::LAST_TAG; ++$tag) {
            $value = $tag === self::KEX_TAG ? 1 : ($values[$tag] ?? 0);
            $text .= sprintf("%d     %d\n", $tag, $value);
        }
        return $text . self::EOF_TAG . "\n";
    }

    /** @return array<int, int> the values the camera goes by: the file over the defaults */
    public static function load(): array
    {
        $values = self::DEFAULTS + array_fill(self::FIRST_TAG, self::LAST_TAG - self::FIRST_TAG + 1, 0);
        $text = self::readStable(CameraPaths::path(CameraPaths::SETTINGS));
        if ($text !== null && $text !== '' && strlen($text) <= self::MAX_BYTES) {
            $values = self::parse($text) + $values;
        }
        ksort($values);
        return $values;
    }

    /** Writes the values over those the file holds now. */
    public static function update(array $changes): void
    {
        $text = self::format($changes + self::load());
        if (strlen($text) < self::MIN_BYTES) {
            throw new LogicException('settings text shorter than the camera waits for');
        }
        replaceFile(CameraPaths::SETTINGS, $text, 'settings file');
    }

    /** The file's text, read until two reads agree (the camera may be rewriting it). */
    private static function readStable(string $path): ?string
    {
        $last = null;
        for ($try = 0; $try < 5; ++$try) {
            $text = @file_get_contents($path);
            $text = $text === false ? null : $text;
            if ($try > 0 && $text === $last) {
                return $text;
            }
            $last = $text;
            usleep(20000);
        }
        return $last;
    }

    /** strtol over a fixed window: blanks, a sign and digits; 0 when there is no number. */
    private static function number(string $window): int
    {
        return preg_match('/^[ \t\n\v\f\r]*([+-]?\d{1,18})/', $window, $m) ? (int)$m[1] : 0;
    }
}

/** The settings a user changes in the pages, with the values the camera can use. */
final class SettingsForm
{
    public const FIELDS = [
        'captureMode' => ['tag' => 271, 'allowed' => [0, 1, 2, 3, 10]],
        'captureDelay' => ['tag' => 269, 'min' => 0, 'max' => 32767],
        'gpsOffset' => ['tag' => 273, 'min' => 0, 'max' => 255],
        'alignPlanes' => ['tag' => 284, 'min' => 0, 'max' => 6],
        'ramDisk' => ['tag' => 285, 'allowed' => [0, 1]],
        'reflectance' => ['tag' => 286, 'allowed' => [0, 1]],
        'saviL' => ['tag' => 261, 'min' => 0, 'max' => 10, 'tenths' => true],
        'paletteUpper' => ['tag' => 278, 'min' => 0, 'max' => 255],
        'paletteLower' => ['tag' => 279, 'min' => 0, 'max' => 255],
        'logEvents' => ['tag' => 281, 'allowed' => [0, 1, 2]],
        'language' => ['tag' => 268, 'allowed' => [0, 1, 2, 3, 4]],
    ];

    /** @return array<string, int|string> the form's values as the file holds them */
    public static function current(): array
    {
        $values = SettingsFile::load();
        $form = [];
        foreach (self::FIELDS as $field => $rule) {
            $v = $values[$rule['tag']];
            $form[$field] = isset($rule['tenths']) ? sprintf('%.1f', $v / 10) : $v;
        }
        return $form;
    }

    /**
     * Checks the named fields of a request; every problem in one sentence each.
     *
     * @param array<string, string> $labels field => what the user reads beside it
     * @return array<int, int> tag => value
     */
    public static function check(array $input, array $fields, array $labels): array
    {
        $values = [];
        $problems = [];
        foreach ($fields as $field) {
            $rule = self::FIELDS[$field];
            $label = $labels[$field] ?? $field;
            $raw = $input[$field] ?? null;
            $text = is_string($raw) ? trim($raw) : null;
            if ($text !== null && isset($rule['tenths'])) {
                $text = str_replace(',', '.', $text); // a decimal comma as many users write it
            }
            $pattern = isset($rule['tenths']) ? '/^-?\d{1,3}(\.\d)?$/D' : '/^-?\d{1,9}$/D';
            if ($text === null || $text === '') {
                $problems[] = "$label is missing.";
                continue;
            }
            if (!preg_match($pattern, $text)) {
                $problems[] = isset($rule['tenths'])
                    ? "$label must be a number with at most one decimal, not \"$text\"."
                    : "$label must be a whole number, not \"$text\".";
                continue;
            }
            $value = isset($rule['tenths']) ? (int)round((float)$text * 10) : (int)$text;
            if (isset($rule['allowed']) && !in_array($value, $rule['allowed'], true)) {
                $problems[] = "$label cannot be $text.";
            } elseif (isset($rule['min']) && ($value < $rule['min'] || $value > $rule['max'])) {
                $problems[] = isset($rule['tenths'])
                    ? sprintf('%s must be between %.1f and %.1f.', $label, $rule['min'] / 10, $rule['max'] / 10)
                    : sprintf('%s must be between %d and %d.', $label, $rule['min'], $rule['max']);
            } else {
                $values[$rule['tag']] = $value;
            }
        }
        $upper = self::FIELDS['paletteUpper']['tag'];
        $lower = self::FIELDS['paletteLower']['tag'];
        if (isset($values[$upper], $values[$lower]) && $values[$lower] > $values[$upper]) {
            $problems[] = sprintf(
                '%s must not be above %s.',
                $labels['paletteLower'] ?? 'paletteLower',
                $labels['paletteUpper'] ?? 'paletteUpper'
            );
        }
        if ($problems !== []) {
            throw new PageError(implode(' ', $problems) . ' Nothing was saved.');
        }
        return $values;
    }
}

/** The eight index recipes of indices.txt: name, four band labels, palette. */
final class Recipes
{
    public const SLOTS = 8;
    public const KINDS = ['NDVI', 'IPVI', 'SAVI', 'NDVI-M', 'IPVI-M', 'SAVI-M', 'RGB', 'ZIZA-SAVI', 'OFF'];
    public const BUILT_IN = 'default';
    private const FIELD_CHARS = 19; // the camera keeps 19 characters of each field
    private const MAX_BYTES = 2048;

    /** @return list<array{name: string, bands: list<string>, palette: string}> */
    public static function load(): array
    {
        $text = (string)@file_get_contents(CameraPaths::path(CameraPaths::INDICES), false, null, 0, self::MAX_BYTES);
        $lines = explode("\n", $text);
        $recipes = [];
        for ($slot = 0; $slot < self::SLOTS; ++$slot) {
            $fields = array_map(
                fn ($f) => substr(preg_replace('/[\x00-\x1f].*$/s', '', explode("'", $f)[0]), 0, self::FIELD_CHARS),
                explode(',', $lines[$slot] ?? '')
            );
            $recipes[] = [
                'name' => $fields[0] !== '' ? $fields[0] : 'OFF',
                'bands' => [$fields[1] ?? '*', $fields[2] ?? '*', $fields[3] ?? '*', $fields[4] ?? '*'],
                'palette' => ($fields[5] ?? '') !== '' ? $fields[5] : self::BUILT_IN,
            ];
        }
        return $recipes;
    }

    /** @return list<string> the palette files in PALETTES that a recipe can name */
    public static function palettes(): array
    {
        $folder = CameraPaths::path(CameraPaths::PALETTES);
        $names = [];
        foreach (@scandir($folder) ?: [] as $name) {
            if (
                CameraPaths::isPlainName($name) && $name[0] !== '.' && strlen($name) <= self::FIELD_CHARS
                && !str_starts_with($name, self::BUILT_IN) && is_file("$folder/$name")
            ) {
                $names[] = $name;
            }
        }
        return $names;
    }

    /**
     * Checks the eight recipes of a request.
     *
     * @return list<array{name: string, bands: list<string>, palette: string}>
     */
    public static function check(mixed $input): array
    {
        $palettes = self::palettes();
        $recipes = [];
        $problems = [];
        for ($slot = 0; $slot < self::SLOTS; ++$slot) {
            $row = is_array($input) ? ($input[$slot] ?? null) : null;
            $n = $slot + 1;
            if (!is_array($row) || !is_string($row['name'] ?? null) || !is_string($row['palette'] ?? null)) {
                $problems[] = "Recipe $n is incomplete.";
                continue;
            }
            $bands = [];
            for ($b = 0; $b < 4; ++$b) {
                $band = $row['bands'][$b] ?? null;
                $band = is_string($band) ? trim($band) : '';
                if (!preg_match('/^[A-Za-z0-9*+._-]{1,19}$/D', $band)) {
                    $problems[] = sprintf(
                        'Band %d of recipe %d must be 1 to 19 letters, digits or * + . _ -, like 720-10 or *.',
                        $b + 1,
                        $n
                    );
                }
                $bands[] = $band;
            }
            $name = trim($row['name']);
            if (!in_array($name, self::KINDS, true)) {
                $problems[] = "Recipe $n cannot be \"$name\": choose one of " . implode(', ', self::KINDS) . '.';
            }
            $palette = trim($row['palette']);
            if ($palette !== self::BUILT_IN && !in_array($palette, $palettes, true)) {
                $problems[] = "The palette of recipe $n must be the built-in one or a file of PALETTES.";
            }
            $recipes[] = ['name' => $name, 'bands' => $bands, 'palette' => $palette];
        }
        if ($problems !== []) {
            throw new PageError(implode(' ', $problems) . ' Nothing was saved.');
        }
        return $recipes;
    }

    public static function format(array $recipes): string
    {
        $text = '';
        foreach ($recipes as $r) {
            $text .= implode(',', [$r['name'], ...$r['bands'], $r['palette']]) . "\n";
        }
        return $text;
    }

    public static function save(array $recipes): void
    {
        replaceFile(CameraPaths::INDICES, self::format($recipes), 'recipe file');
    }
}

<?php
// The frame of every page: errors shown as a sentence (never a PHP trace), the per-session token
// of every form that changes something, the checked reading of request values, the language of
// the camera's settings, and the page's head, navigation and foot.
declare(strict_types=1);

require_once __DIR__ . '/common.php';
require_once __DIR__ . '/camera.php';
require_once __DIR__ . '/controlfiles.php';

final class Page
{
    public const LANGUAGES = [0 => 'English', 1 => 'Español', 2 => 'Deutsch', 3 => 'Français', 4 => '中文'];
    private const LANGUAGE_CODES = [0 => 'en', 1 => 'es', 2 => 'de', 3 => 'fr', 4 => 'zh'];
    private const NAVIGATION = [
        'status' => ['index.php', 'Status'],
        'capture' => ['capture.php', 'Capture'],
        'pictures' => ['pictures.php', 'Pictures'],
        'settings' => ['settings.php', 'Settings'],
        'recipes' => ['recipes.php', 'Recipes'],
        'clock' => ['clock.php', 'Clock'],
    ];

    private static bool $html = true;
    private static ?int $language = null;
    private static ?string $token = null;
    /** @var array<string, array<int, string>>|null */
    private static ?array $translations = null;

    /** Call first. `html` FALSE for pages that answer with a file: their errors are plain text. */
    public static function start(bool $html = true): void
    {
        self::$html = $html;
        ini_set('display_errors', '0');
        error_reporting(E_ALL);
        set_error_handler(function (int $severity, string $message, string $file, int $line): bool {
            if (!(error_reporting() & $severity)) {
                return false; // silenced with @
            }
            throw new ErrorException($message, 0, $severity, $file, $line);
        });
        set_exception_handler([self::class, 'fail']);
        register_shutdown_function(function (): void {
            $e = error_get_last();
            if ($e !== null && in_array($e['type'], [E_ERROR, E_PARSE, E_CORE_ERROR, E_COMPILE_ERROR], true)) {
                self::fail(new ErrorException($e['message'], 0, $e['type'], $e['file'], $e['line']));
            }
        });
        ob_start();
        header_remove('X-Powered-By');
        header('X-Content-Type-Options: nosniff');
        header('Referrer-Policy: same-origin');
        header('X-Frame-Options: DENY');
        header("Content-Security-Policy: default-src 'self'; img-src 'self' http://*:8080; "
            . "frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
        self::checkAddress();
    }

    // ------------------------------------------------------------ who may ask

    /**
     * Only requests addressed to one of the camera's own names are served (another name is a
     * site that made its name point here), and only forms sent from such an address.
     */
    private static function checkAddress(): void
    {
        $host = $_SERVER['HTTP_HOST'] ?? null;
        if (is_string($host) && !self::isOwnHost(self::hostPart($host))) {
            throw new PageError('This address is not one of the camera\'s names.', 421);
        }
        $origin = $_SERVER['HTTP_ORIGIN'] ?? null;
        if (self::isPost() && is_string($origin)) {
            $from = parse_url($origin);
            if (!is_array($from) || !isset($from['host']) || !self::isOwnHost(self::hostPart($from['host']))) {
                throw new PageError(
                    'This form did not come from the camera\'s pages; nothing was done.',
                    403
                );
            }
        }
    }

    /** The name or address of a Host or Origin value, without port and brackets, lower case. */
    private static function hostPart(string $host): string
    {
        $host = strtolower(trim($host));
        if (preg_match('/^\[([^\]]+)\](:\d+)?$/D', $host, $m)) {
            return $m[1];
        }
        return rtrim(preg_replace('/:\d+$/D', '', $host) ?? '', '.');
    }

    private static function isOwnHost(string $host): bool
    {
        $name = strtolower((string)gethostname());
        $own = ['localhost', '127.0.0.1', '::1', $name, "$name.local"];
        if (isset($_SERVER['SERVER_ADDR'])) {
            $own[] = strtolower((string)$_SERVER['SERVER_ADDR']);
        }
        foreach (@net_get_interfaces() ?: [] as $interface) {
            foreach ($interface['unicast'] ?? [] as $address) {
                if (isset($address['address'])) {
                    $own[] = strtolower(preg_replace('/%.*$/', '', $address['address']) ?? '');
                }
            }
        }
        return $host !== '' && in_array($host, $own, true);
    }

    /** The sentence for a failure, as the whole answer; details go to the server's log only. */
    public static function fail(Throwable $e): void
    {
        if ($e instanceof PageError) {
            $status = $e->httpStatus;
            $sentence = self::t($e->getMessage());
        } elseif ($e instanceof ZelLinkError) {
            $status = 503;
            $sentence = self::t('The link to the camera failed') . ': ' . $e->getMessage() . '.';
        } else {
            error_log('zelcam page: ' . $e);
            $status = 500;
            $sentence = self::t('The page failed unexpectedly; the web server\'s log tells why.');
        }
        while (ob_get_level() > 0) {
            ob_end_clean();
        }
        if (!headers_sent()) {
            http_response_code($status);
            header_remove('Content-Disposition');
        }
        if (!self::$html) {
            if (!headers_sent()) {
                header('Content-Type: text/plain; charset=utf-8');
            }
            echo $sentence, "\n";
            exit;
        }
        if (!headers_sent()) {
            header('Content-Type: text/html; charset=utf-8');
        }
        self::head(self::t('Error'), '');
        echo '<p class="error" id="error">', self::h($sentence), "</p>\n";
        echo '<p><a href="index.php">', self::h(self::t('Back to the status')), "</a></p>\n";
        self::foot();
        exit;
    }

    // ------------------------------------------------------------ requests

    /** The checked values of a form that changes something: POST with this session's token. */
    public static function post(): array
    {
        if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
            throw new PageError('This action needs a form sent from the camera\'s pages.', 405);
        }
        self::checkToken($_POST);
        return $_POST;
    }

    /** Refuses a request whose `token` is not this browser's session token. */
    public static function checkToken(array $source): void
    {
        $token = $source['token'] ?? null;
        $own = self::sessionToken(false);
        if (!is_string($token) || $own === null || !hash_equals($own, $token)) {
            throw new PageError(
                'This form has expired or did not come from the camera\'s pages; nothing was done. Open the page again and retry.',
                403
            );
        }
    }

    public static function isPost(): bool
    {
        return ($_SERVER['REQUEST_METHOD'] ?? '') === 'POST';
    }

    /** A text value of the query or form; null when missing, a sentence when not plain text. */
    public static function text(array $source, string $key): ?string
    {
        $value = $source[$key] ?? null;
        if ($value === null) {
            return null;
        }
        if (!is_string($value) || strlen($value) > 200 || preg_match('/[\x00-\x1f]/', $value)) {
            throw new PageError("The value of \"$key\" is not usable.");
        }
        return $value;
    }

    /** A whole number of the query or form within bounds; a sentence otherwise. */
    public static function number(array $source, string $key, int $min, int $max, string $what): int
    {
        $value = self::text($source, $key);
        if ($value === null || !preg_match('/^-?\d{1,12}$/D', trim($value))) {
            throw new PageError("$what must be a whole number.");
        }
        $n = (int)trim($value);
        if ($n < $min || $n > $max) {
            throw new PageError(sprintf('%s must be between %d and %d, not %d.', $what, $min, $max, $n));
        }
        return $n;
    }

    public static function redirect(string $url): never
    {
        while (ob_get_level() > 0) {
            ob_end_clean();
        }
        header('Location: ' . $url, true, 303);
        exit;
    }

    // ------------------------------------------------------------ language

    /** The language of the camera's settings (0 English to 4 Chinese; other values English). */
    public static function language(): int
    {
        if (self::$language === null) {
            $value = SettingsFile::load()[SettingsForm::FIELDS['language']['tag']] ?? 0;
            self::$language = isset(self::LANGUAGES[$value]) ? $value : 0;
        }
        return self::$language;
    }

    /** A text of the pages in the settings' language (English when no translation is known). */
    public static function t(string $english): string
    {
        self::$translations ??= require __DIR__ . '/lang.php';
        try {
            $language = self::language();
        } catch (Throwable) {
            $language = 0;
        }
        return self::$translations[$english][$language] ?? $english;
    }

    // ------------------------------------------------------------ output

    public static function h(string|int|float $text): string
    {
        return htmlspecialchars((string)$text, ENT_QUOTES | ENT_SUBSTITUTE | ENT_HTML5, 'UTF-8');
    }

    /** The hidden token field of a form (the first one starts the browser's session). */
    public static function tokenField(): string
    {
        return '<input type="hidden" name="token" value="' . self::h(self::sessionToken(true) ?? '') . '">';
    }

    /** This browser's token, for links that make the camera work; "" without a session. */
    public static function linkToken(): string
    {
        return self::sessionToken(false) ?? '';
    }

    /** A form with one button that posts `fields` to `action`. */
    public static function button(string $action, array $fields, string $label, string $class = '', string $confirm = ''): string
    {
        $html = '<form method="post" action="' . self::h($action) . '" class="inline"'
            . ($confirm !== '' ? ' data-confirm="' . self::h($confirm) . '"' : '') . '>' . self::tokenField();
        foreach ($fields as $name => $value) {
            $html .= '<input type="hidden" name="' . self::h($name) . '" value="' . self::h($value) . '">';
        }
        return $html . '<button type="submit"' . ($class !== '' ? ' class="' . self::h($class) . '"' : '')
            . '>' . self::h($label) . '</button></form>';
    }

    public static function head(string $title, string $current): void
    {
        $language = 0;
        try {
            $language = self::language();
        } catch (Throwable) {
        }
        echo "<!DOCTYPE html>\n<html lang=\"", self::LANGUAGE_CODES[$language], "\">\n<head>\n",
            "<meta charset=\"utf-8\">\n",
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
            '<title>', self::h($title), " · Zel camera</title>\n",
            "<link rel=\"stylesheet\" href=\"style.css\">\n",
            "<script src=\"zelcam.js\" defer></script>\n</head>\n<body>\n<header>\n<nav>\n";
        foreach (self::NAVIGATION as $key => [$href, $label]) {
            echo '<a href="', $href, '"', $key === $current ? ' aria-current="page"' : '', '>',
                self::h(self::t($label)), "</a>\n";
        }
        echo "</nav>\n</header>\n<main>\n<h1>", self::h($title), "</h1>\n";
        if (!Camera::fromEnvironment()->answering()) {
            echo '<p class="error" id="camera-away">', self::h(self::t('The camera program is not answering.')), "</p>\n";
        }
    }

    /** The sentence of a finished action named in the address (after a form was sent). */
    public static function done(array $sentences): void
    {
        $key = $_GET['done'] ?? null;
        if (is_string($key) && isset($sentences[$key])) {
            echo '<p class="done" id="done">', self::h($sentences[$key]), "</p>\n";
        }
    }

    public static function foot(): void
    {
        echo "</main>\n</body>\n</html>\n";
    }

    /**
     * The session's token. A session (and its file) is made only for a page with a form
     * (`create`); other requests only use one the browser already has.
     */
    private static function sessionToken(bool $create): ?string
    {
        if (self::$token !== null) {
            return self::$token;
        }
        session_name('zelcam');
        if (!$create && !is_string($_COOKIE['zelcam'] ?? null)) {
            return null;
        }
        $started = @session_start([
            'cookie_httponly' => true,
            'cookie_samesite' => 'Strict',
            'use_strict_mode' => true,
            'use_only_cookies' => true,
        ]);
        if (!$started) {
            return null; // forms then refuse, with their sentence
        }
        if (!is_string($_SESSION['token'] ?? null)) {
            if (!$create) {
                session_abort(); // an unknown or expired session is not kept
                return null;
            }
            $_SESSION['token'] = bin2hex(random_bytes(16));
        }
        self::$token = $_SESSION['token'];
        session_write_close(); // other pages of the same browser need not wait for this one
        return self::$token;
    }
}

function t(string $english): string
{
    return Page::t($english);
}

function h(string|int|float $text): string
{
    return Page::h($text);
}

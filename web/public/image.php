<?php
// The pictures' files for the pages: thumbnail (the capture's own JPEG), the camera's preview,
// an extraction page as PNG ('x'), and the capture and extraction file as downloads. Only
// pictures that the camera lists are served; a thumbnail is read from the file alone, and what
// makes the camera work (preview, extraction page) only with the page's token, so that links
// on other sites cannot keep the camera busy.
declare(strict_types=1);

require __DIR__ . '/../lib/page.php';

Page::start(false);

$kind = Page::text($_GET, 'kind');
$name = Page::text($_GET, 'name') ?? '';
Camera::checkName($name);
$camera = Camera::fromEnvironment();
if ($kind !== 'thumb') {
    if ($kind === 'preview' || $kind === 'page') {
        Page::checkToken($_GET);
    }
    $camera->number($name); // listed, or a sentence
}

function send(string $type, string $bytes, string $cache = 'no-store'): never
{
    header('Content-Type: ' . $type);
    header('Content-Length: ' . strlen($bytes));
    header('Cache-Control: ' . $cache);
    echo $bytes;
    exit;
}

function download(string $path, string $filename): never
{
    $f = @fopen($path, 'rb');
    if ($f === false) {
        throw new PageError("$filename is not on the data disk.", 404);
    }
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    header('Content-Type: application/octet-stream');
    header('Content-Length: ' . fstat($f)['size']);
    header('Content-Disposition: attachment; filename="' . $filename . '"');
    header('Cache-Control: no-store');
    fpassthru($f);
    fclose($f);
    exit;
}

switch ($kind) {
    case 'thumb':
        $jpeg = Camera::jpegPart($name);
        if ($jpeg === null) {
            throw new PageError("$name has no JPEG to show.", 404);
        }
        send('image/jpeg', $jpeg, 'private, max-age=60');
    case 'preview':
        send('image/jpeg', $camera->preview($name));
    case 'page':
        $layer = Page::number($_GET, 'layer', 0, 63, t('The page of the extraction file'));
        send('image/png', $camera->extractionPage($name, $layer));
    case 'capture':
        download(Camera::capturePath($name), $name);
    case 'extraction':
        download(Camera::extractionPath($name), Camera::extractionName($name));
    default:
        throw new PageError('Unknown kind of picture file.');
}

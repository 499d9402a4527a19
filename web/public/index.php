<?php
// Status: the camera's report ('G') as a page that refreshes itself, and the language choice.
declare(strict_types=1);

require __DIR__ . '/../lib/page.php';

Page::start();

if (Page::isPost()) {
    $values = SettingsForm::check(Page::post(), ['language'], ['language' => t('Language')]);
    SettingsFile::update($values);
    Page::redirect('index.php?done=language');
}

function statusSection(CameraStatus $s): void
{
    $label = fn (int $i, string $fallback) => $s->fields[$i]['label'] ?? '' ?: $fallback;
    $row = function (string $id, string $label, string|int $value): void {
        echo '<dt>', h($label), '</dt><dd id="', $id, '">', h($value), "</dd>\n";
    };
    echo "<dl class=\"facts\">\n";
    $row('picture-count', $label(0, t('Pictures')), $s->pictureCount ?? '?');
    $row('pictures-left', $label(3, t('Pictures left')), $s->picturesLeft ?? '?');
    $row('data-disk', t('Data disk'), $s->diskPresent
        ? sprintf(t('present, %d MiB'), $s->diskMiB)
        : t('not present'));
    $row('camera-time', $label(1, t('Time')), $s->time);
    if ($s->position !== null) {
        $p = $s->position;
        $gps = sprintf('%s: %.5f° %s, %.5f° %s', t('fix'), $p['lat'], $p['latRef'], $p['lon'], $p['lonRef']);
    } else {
        $gps = t('no position');
    }
    $row('gps', t('GPS'), $gps);
    if ($s->calibration !== null) {
        $c = $s->calibration;
        $attitude = sprintf(t('calibrating: gyroscope %d, accelerometer %d, magnetometer %d'), $c['gyro'], $c['acc'], $c['mag']);
    } elseif ($s->attitude !== null) {
        $a = $s->attitude;
        $attitude = sprintf(t('heading %.2f°, roll %.2f°, pitch %.2f°'), $a['heading'], $a['roll'], $a['pitch']);
    } else {
        $attitude = t('none (no inertial unit)');
    }
    $row('attitude', t('Attitude'), $attitude);
    $row('metadata', $label(2, t('Metadata')), $s->metadata);
    $row('background', $label(5, t('Background processing')), $s->background);
    $row('system', $label(4, t('System')), $s->fields[4]['value'] ?? '');
    echo "</dl>\n<h2>", h(t('Light')), "</h2>\n<div class=\"light\">\n";
    foreach (['RED' => t('red'), 'GRN' => t('green'), 'BLU' => t('blue'), 'NIR' => t('near infrared')] as $band => $name) {
        $value = $s->light[$band] ?? 0;
        echo '<div class="bar ', strtolower($band), '"><span>', h($name), '</span>',
            '<meter min="0" max="16384" value="', $value, '"></meter>',
            '<span id="light-', strtolower($band), '">', $value, "</span></div>\n";
    }
    echo "</div>\n";
}

// The section, or the last values the pages got, marked as old, when the camera fails to answer.
function statusOrLast(Camera $camera): void
{
    try {
        statusSection($camera->status());
    } catch (PageError | ZelLinkError $e) {
        if (!$e instanceof CameraAway) { // that one the page's banner says already
            echo '<p class="error">', h(t($e->getMessage())), "</p>\n";
        }
        $last = $camera->lastStatus();
        if ($last !== null) {
            echo '<div class="old" id="old-status"><p class="hint">',
                h(sprintf(t('Last known values, from %s UTC:'), gmdate('Y-m-d H:i:s', $last['time']))), "</p>\n";
            statusSection($last['status']);
            echo "</div>\n";
        }
    }
}

$camera = Camera::fromEnvironment();
if (($_GET['part'] ?? '') === 'status') {
    // The section alone, for the page's own refresh; on failure the page keeps what it shows.
    try {
        statusSection($camera->status());
    } catch (PageError | ZelLinkError $e) {
        http_response_code($e instanceof PageError ? $e->httpStatus : 503);
        echo h(t($e->getMessage()));
    }
    exit;
}

Page::head(t('Status'), 'status');
Page::done([
    'language' => t('The language is saved; the camera shows it within a few seconds.'),
    'format' => t('The camera is formatting the data disk.'),
]);
echo '<section id="status" data-refresh="index.php?part=status" data-every="3000" aria-live="polite">', "\n";
statusOrLast($camera);
echo "</section>\n";

$current = Page::language();
echo '<form method="post" action="index.php" class="row" id="language-form">', Page::tokenField(),
    '<label for="language">', h(t('Language')), '</label><select name="language" id="language">';
foreach (Page::LANGUAGES as $value => $name) {
    echo '<option value="', $value, '"', $value === $current ? ' selected' : '', '>', h($name), '</option>';
}
echo '</select><button type="submit">', h(t('Save')), "</button></form>\n";
Page::foot();

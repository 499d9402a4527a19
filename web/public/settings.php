<?php
// Settings: the values a user changes, written as a settings file that the camera reloads.
declare(strict_types=1);

require __DIR__ . '/../lib/page.php';

Page::start();

function labels(): array
{
    return [
        'captureMode' => t('Capture mode'),
        'captureDelay' => t('Interval (ms)'),
        'gpsOffset' => t('Distance between pictures (m)'),
        'alignPlanes' => t('Background processing'),
        'ramDisk' => t('RAM disk (keep no raw data)'),
        'reflectance' => t('Reflectance correction'),
        'saviL' => t('SAVI soil factor L'),
        'paletteUpper' => t('Palette upper limit'),
        'paletteLower' => t('Palette lower limit'),
        'logEvents' => t('Event log'),
        'language' => t('Language'),
    ];
}

function choices(): array
{
    $onOff = [0 => t('off'), 1 => t('on')];
    return [
        'captureMode' => [
            10 => t('none'), 0 => t('one picture per request'), 1 => t('timed series'),
            2 => t('timed series while the start/stop line is active'), 3 => t('by distance (GPS)'),
        ],
        'alignPlanes' => [
            0 => t('off'), 1 => t('on, full resolution'), 2 => t('on, full resolution') . ' (2)',
            3 => t('on, full resolution') . ' (3)', 4 => t('on, half resolution'),
            5 => t('on, quarter resolution'), 6 => t('on, eighth resolution'),
        ],
        'ramDisk' => $onOff,
        'reflectance' => $onOff,
        'logEvents' => [0 => t('off'), 1 => t('on'), 2 => t('on, with faulty GPS sentences')],
        'language' => Page::LANGUAGES,
    ];
}

if (Page::isPost()) {
    $values = SettingsForm::check(Page::post(), array_keys(SettingsForm::FIELDS), labels());
    SettingsFile::update($values);
    Page::redirect('settings.php?done=saved');
}

$current = SettingsForm::current();
$hints = [
    'captureDelay' => t('0 to 32767; after the first picture at least 500 ms.'),
    'gpsOffset' => t('0 to 255; 0 switches it off.'),
    'saviL' => t('0.0 to 1.0'),
    'paletteUpper' => t('0 to 255 (128 is an index of 0); used by palettes without limits of their own.'),
    'paletteLower' => t('0 to 255, not above the upper limit.'),
];

Page::head(t('Settings'), 'settings');
Page::done(['saved' => t('The settings are saved; the camera reads them within a second.')]);
echo '<form method="post" action="settings.php" class="stack" id="settings-form">', Page::tokenField(), "\n";
$choices = choices();
foreach (labels() as $field => $label) {
    echo '<label for="', $field, '">', h($label), '</label>';
    if (isset($choices[$field])) {
        echo '<select name="', $field, '" id="', $field, '">';
        foreach ($choices[$field] as $value => $text) {
            echo '<option value="', $value, '"', (string)$value === (string)$current[$field] ? ' selected' : '', '>',
                h($text), '</option>';
        }
        echo '</select>';
    } else {
        echo '<input type="text" inputmode="decimal" name="', $field, '" id="', $field, '" value="',
            h((string)$current[$field]), '">';
    }
    if (isset($hints[$field])) {
        echo '<small>', h($hints[$field]), '</small>';
    }
    echo "\n";
}
echo '<button type="submit" class="primary">', h(t('Save')), "</button>\n</form>\n";
Page::foot();

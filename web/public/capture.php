<?php
// Capture: one picture, the timed series, live view with the streamer's picture, and exposure.
declare(strict_types=1);

require __DIR__ . '/../lib/page.php';

Page::start();

const MIN_FIXED_EXPOSURE = 500;   // microseconds, the camera's bounds of a fixed exposure
const MAX_FIXED_EXPOSURE = 25000;
const EXPOSURE_TAG = 291;
const SERIES_MODES = [1, 2]; // timed, and timed while the start/stop line is active

if (Page::isPost()) {
    $post = Page::post();
    $camera = Camera::fromEnvironment();
    switch (Page::text($post, 'action')) {
        case 'take':
            $camera->takeOne();
            Page::redirect('capture.php?done=take');
        case 'series':
            $camera->startOrStopSeries();
            Page::redirect('capture.php?done=series');
        case 'liveOn':
            $camera->liveView(true);
            Page::redirect('capture.php?done=liveOn&live=1');
        case 'liveOff':
            $camera->liveView(false);
            Page::redirect('capture.php?done=liveOff');
        case 'exposure':
            $mode = Page::text($post, 'exposureMode');
            if ($mode !== 'auto' && $mode !== 'fixed') {
                throw new PageError('Choose automatic or fixed exposure.');
            }
            $us = $mode === 'auto' ? 0 : Page::number(
                $post,
                'exposureUs',
                MIN_FIXED_EXPOSURE,
                MAX_FIXED_EXPOSURE,
                t('The exposure time (µs)')
            );
            $camera->setExposure($us);
            // The camera keeps the value in its settings; the file follows, so that a later
            // save of the settings form keeps it too.
            try {
                SettingsFile::update([EXPOSURE_TAG => $us]);
            } catch (PageError) {
                // without the data disk the camera still has the value until it restarts
            }
            Page::redirect('capture.php?done=exposure');
        default:
            throw new PageError('Unknown action.');
    }
}

$settings = SettingsFile::load();
$mode = $settings[SettingsForm::FIELDS['captureMode']['tag']];
$fixed = $settings[EXPOSURE_TAG];

Page::head(t('Capture'), 'capture');
Page::done([
    'take' => t('The camera is taking a picture.'),
    'series' => t('The timed series was started or stopped.'),
    'liveOn' => t('Live view is on.'),
    'liveOff' => t('Live view is off.'),
    'exposure' => t('The exposure is set.'),
]);

echo '<section class="actions">';
echo Page::button('capture.php', ['action' => 'take'], t('Take one picture'), 'primary');
if (in_array($mode, SERIES_MODES, true)) {
    echo Page::button('capture.php', ['action' => 'series'], t('Start or stop the timed series'));
} else {
    echo '<p class="hint">', h(t('For a timed series choose timed capture in the settings.')), '</p>';
}
echo "</section>\n";

echo '<h2>', h(t('Live view')), "</h2>\n<section class=\"actions\">";
echo Page::button('capture.php', ['action' => 'liveOn'], t('Live view on'));
echo Page::button('capture.php', ['action' => 'liveOff'], t('Live view off'));
echo "</section>\n";
if (($_GET['live'] ?? '') === '1') {
    // The streamer serves its pictures on port 8080 of the camera; the script puts in the host.
    echo '<figure class="live"><img id="live" data-stream-port="8080" alt="', h(t('Live view')), '">',
        '<figcaption id="live-missing" hidden>', h(t('No picture from the streamer yet.')), "</figcaption></figure>\n";
}

echo '<h2>', h(t('Exposure')), "</h2>\n";
echo '<form method="post" action="capture.php" class="stack" id="exposure-form">', Page::tokenField(),
    '<input type="hidden" name="action" value="exposure">',
    '<label><input type="radio" name="exposureMode" value="auto"', $fixed <= 0 ? ' checked' : '', '> ',
    h(t('Automatic')), '</label>',
    '<label><input type="radio" name="exposureMode" value="fixed"', $fixed > 0 ? ' checked' : '', '> ',
    h(t('Fixed')), '</label>',
    '<label>', h(t('The exposure time (µs)')), ' <input type="number" name="exposureUs" inputmode="numeric" min="',
    MIN_FIXED_EXPOSURE, '" max="', MAX_FIXED_EXPOSURE, '" value="', $fixed > 0 ? $fixed : 4000, '"></label>',
    '<button type="submit">', h(t('Set the exposure')), "</button></form>\n";
Page::foot();

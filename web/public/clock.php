<?php
// Clock: the camera's time beside this device's, and setting the camera's clock from it ('c').
declare(strict_types=1);

require __DIR__ . '/../lib/page.php';

Page::start();

const EARLIEST = 946684800;  // 2000-01-01: a device clock before this is surely wrong
const LATEST = 4102444799;   // 2099-12-31, within the camera's unsigned seconds

if (Page::isPost()) {
    $seconds = Page::number(Page::post(), 'seconds', EARLIEST, LATEST, t('The time (seconds since 1970)'));
    Camera::fromEnvironment()->setClock($seconds);
    Page::redirect('clock.php?done=set');
}

$camera = Camera::fromEnvironment();
try {
    $cameraTime = $camera->status()->time;
} catch (CameraAway) {
    // The banner of the page says why; the time the camera last gave, marked as old.
    $last = $camera->lastStatus();
    $cameraTime = $last === null ? '?' : sprintf(t('%s (old: the camera gave it at %s UTC)'),
        $last['status']->time, gmdate('H:i:s', $last['time']));
}
Page::head(t('Clock'), 'clock');
Page::done(['set' => t('The camera\'s clock is set.')]);
echo '<dl class="facts"><dt>', h(t('Camera (UTC)')), '</dt><dd id="camera-time">', h($cameraTime), '</dd>',
    '<dt>', h(t('This device')), '</dt><dd id="device-time" data-clock>—</dd></dl>', "\n";
echo '<form method="post" action="clock.php" class="stack" id="clock-form" data-fill-seconds>', Page::tokenField(),
    '<label for="seconds">', h(t('The time (seconds since 1970)')), '</label>',
    '<input type="text" inputmode="numeric" name="seconds" id="seconds" value="">',
    '<button type="submit" class="primary">', h(t('Set the camera\'s clock to this device\'s time')), "</button></form>\n";
Page::foot();

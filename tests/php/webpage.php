<?php
// A web page of the camera on the command line: each action writes requests into the camera's
// shared memory and prints the reply as the page would show it (raw bytes, nothing added).
//
//   php webpage.php status                     'G': the status report
//   php webpage.php list                       'I': the image list reply
//   php webpage.php names                      'I': the picture names, one per line
//   php webpage.php metadata PICTURE LAYER     'M': the metadata reply
//   php webpage.php send LETTER [WORD...]      any request; the words become its argument text
//   php webpage.php repeat COUNT LETTER [WORD...]
//   php webpage.php post [--cron] LETTER [WORD...]   written, not waited for
//   php webpage.php wait [--cron]              waits until the camera has handled the slot
//   php webpage.php image                      what the camera wrote into image-out since a post
//   php webpage.php reply                      the web reply segment's text as it stands
//
// Exit status: 0 done, 1 the camera did not handle a request in time, 2 no link or bad usage.
// Each wait for the camera lasts at most ZEL_PAGE_TIMEOUT_MS milliseconds (30000 when unset).
declare(strict_types=1);

require __DIR__ . '/../../web/lib/zellink.php';

define('TIMEOUT_MS', max(1, (int)(getenv('ZEL_PAGE_TIMEOUT_MS') ?: 30000)));

function usage(): never
{
    fwrite(STDERR, "usage: webpage.php status|list|names|metadata|send|repeat|post|wait|image|reply ...\n");
    exit(2);
}

function handledOrExit(bool $ok): void
{
    if (!$ok) {
        fwrite(STDERR, "request not handled in time\n");
        exit(1);
    }
}

function imageReply(ZelLink $link, string $letter, string $args = ''): string
{
    $reply = $link->askForImage($letter, $args, TIMEOUT_MS);
    handledOrExit($reply !== null);
    return $reply;
}

$args = array_slice($argv, 1);
$action = array_shift($args) ?? usage();
$cron = false;
if (($args[0] ?? '') === '--cron') {
    $cron = true;
    array_shift($args);
}
$link = new ZelLink();

try {
    switch ($action) {
        case 'status':
            handledOrExit($link->ask('G', '', TIMEOUT_MS));
            echo $link->reply();
            break;
        case 'list':
            echo imageReply($link, 'I');
            break;
        case 'names':
            foreach (ZelLink::pictureNames(imageReply($link, 'I')) as $name) {
                echo $name, "\n";
            }
            break;
        case 'metadata':
            if (count($args) !== 2) {
                usage();
            }
            echo imageReply($link, 'M', implode(' ', $args));
            break;
        case 'send':
            $letter = array_shift($args) ?? usage();
            handledOrExit($link->ask($letter, implode(' ', $args), TIMEOUT_MS));
            break;
        case 'repeat':
            $count = (int)(array_shift($args) ?? usage());
            $letter = array_shift($args) ?? usage();
            for ($i = 0; $i < $count; ++$i) {
                handledOrExit($link->ask($letter, implode(' ', $args), TIMEOUT_MS));
            }
            break;
        case 'post':
            $letter = array_shift($args) ?? usage();
            $link->markImageOut();
            $link->post($letter, implode(' ', $args), $cron);
            break;
        case 'wait':
            handledOrExit($link->waitHandled($cron, TIMEOUT_MS));
            break;
        case 'image':
            echo $link->imageOut();
            break;
        case 'reply':
            echo $link->reply();
            break;
        default:
            usage();
    }
} catch (ZelLinkError $e) {
    fwrite(STDERR, $e->getMessage() . "\n");
    exit(2);
}

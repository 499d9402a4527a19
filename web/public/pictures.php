<?php
// Pictures: the camera's list with thumbnails, one picture's preview, metadata, extraction pages
// and downloads; deleting one picture, erasing all and formatting the data disk (the last two
// after a confirmation that names what will be lost).
declare(strict_types=1);

require __DIR__ . '/../lib/page.php';

Page::start();
$camera = Camera::fromEnvironment();

if (Page::isPost()) {
    $post = Page::post();
    switch (Page::text($post, 'action')) {
        case 'delete':
            $name = Page::text($post, 'name') ?? '';
            $number = Page::number($post, 'number', 1, PHP_INT_MAX >> 1, t('The picture number'));
            $camera->delete($name, $number);
            Page::redirect('pictures.php?done=delete');
        case 'erase':
            Page::redirect($camera->eraseAll() ? 'pictures.php?done=erase' : 'pictures.php?done=erasing');
        case 'format':
            $camera->formatDisk();
            Page::redirect('index.php?done=format');
        default:
            throw new PageError('Unknown action.');
    }
}

function pictureLink(array $query): string
{
    return 'pictures.php?' . http_build_query($query);
}

function imageLink(string $kind, string $name, ?int $layer = null): string
{
    $query = ['kind' => $kind, 'name' => $name] + ($layer === null ? [] : ['layer' => $layer]);
    if ($kind === 'preview' || $kind === 'page') {
        $query['token'] = Page::linkToken(); // the camera converts only for its own pages
    }
    return 'image.php?' . http_build_query($query);
}

function listPage(Camera $camera): void
{
    $old = null;
    try {
        $names = $camera->pictures();
    } catch (CameraAway $e) {
        $last = $camera->lastPictures();
        if ($last === null) {
            throw $e;
        }
        [$names, $old] = [$last['names'], $last['time']];
    }
    Page::head(t('Pictures'), 'pictures');
    if ($old !== null) {
        echo '<p class="hint" id="old-pictures">', h(sprintf(t('The list as the camera gave it at %s UTC:'), gmdate('H:i:s', $old))), "</p>\n";
    }
    Page::done([
        'delete' => t('The picture was deleted.'),
        'erase' => t('All pictures were erased.'),
        'erasing' => t('The camera is still erasing the pictures.'),
    ]);
    if ($names === []) {
        echo '<p id="no-pictures">', h(t('The camera has no pictures.')), "</p>\n";
    } else {
        echo "<ul class=\"pictures", $old !== null ? ' old' : '', "\" id=\"pictures\">\n";
        foreach ($names as $i => $name) {
            if (!Camera::isUsableName($name)) {
                // Listed by the camera, but not a name the pages put into a path or a request.
                echo '<li class="odd"><span class="name">', $i + 1, '. ', h($name), '</span><span class="state">',
                    h(t('a file name these pages cannot open or delete')), "</span></li>\n";
                continue;
            }
            $pages = Camera::extractionPageCount($name);
            echo '<li><a href="', h(pictureLink(['name' => $name])), '">';
            if (Camera::hasJpeg($name)) {
                echo '<img src="', h(imageLink('thumb', $name)), '" alt="" loading="lazy" width="96" height="72">';
            } else {
                echo '<span class="nothumb"></span>';
            }
            echo '<span class="name">', $i + 1, '. ', h($name), '</span><span class="state">',
                h($pages > 0 ? sprintf(t('extraction file, %d pages'), $pages) : t('not processed')),
                "</span></a></li>\n";
        }
        echo "</ul>\n";
    }
    echo '<section class="actions danger">',
        '<a class="button" href="', h(pictureLink(['confirm' => 'erase'])), '" id="erase-all">', h(t('Erase all pictures')), '</a>',
        '<a class="button" href="', h(pictureLink(['confirm' => 'format'])), '" id="format-disk">', h(t('Format the data disk')), '</a>',
        "</section>\n";
    Page::foot();
}

function confirmPage(Camera $camera, string $what): void
{
    $names = $camera->pictures();
    $count = count($names);
    if ($what === 'erase') {
        $title = t('Erase all pictures?');
        $lost = sprintf(t('This deletes every picture (%d) with its extraction file:'), $count);
        $button = t('Yes, erase all pictures');
    } else {
        $title = t('Format the data disk?');
        $lost = sprintf(
            t('This deletes everything on the data disk: every picture (%d) with its extraction file, the event log and every other file. The camera puts its settings and control files back afterwards.'),
            $count
        );
        $button = t('Yes, format the data disk');
    }
    Page::head($title, 'pictures');
    echo '<p class="warning" id="what-is-lost">', h($lost), "</p>\n";
    if ($count > 0) {
        echo "<ul class=\"lost\">\n";
        foreach (array_slice($names, 0, 50) as $name) {
            echo '<li>', h($name), "</li>\n";
        }
        if ($count > 50) {
            echo '<li>', h(sprintf(t('and %d more'), $count - 50)), "</li>\n";
        }
        echo "</ul>\n";
    }
    echo '<section class="actions">', Page::button('pictures.php', ['action' => $what], $button, 'danger'),
        '<a class="button" href="pictures.php">', h(t('No, keep them')), "</a></section>\n";
    Page::foot();
}

function picturePage(Camera $camera, string $name): void
{
    $number = $camera->number($name);
    $metadata = $camera->metadata($name);
    Page::tokenField(); // the session, before the preview links carry its token
    $pages = Camera::extractionPageCount($name);
    $layer = null;
    if ($pages > 0) {
        $layer = isset($_GET['layer'])
            ? Page::number($_GET, 'layer', 0, $pages - 1, t('The page of the extraction file'))
            : 0;
    }
    Page::head($name, 'pictures');
    echo '<div class="picture">', "\n<figure><img id=\"preview\" src=\"", h(imageLink('preview', $name)), '" alt="',
        h(sprintf(t('Preview of %s'), $name)), '"><figcaption>', h(t('Preview')), "</figcaption></figure>\n";
    echo '<section><h2>', h(t('Metadata')), '</h2><pre id="metadata">', h($metadata), "</pre></section>\n</div>\n";

    echo '<h2>', h(t('Extraction file')), "</h2>\n";
    if ($layer === null) {
        echo '<p id="no-extraction">', h(t('Not made yet: background processing makes it when it is on.')), "</p>\n";
    } else {
        echo '<nav class="pages">';
        for ($p = 0; $p < $pages; ++$p) {
            echo '<a href="', h(pictureLink(['name' => $name, 'layer' => $p])), '"', $p === $layer ? ' aria-current="page"' : '',
                '>', h(sprintf(t('Page %d'), $p + 1)), '</a>';
        }
        echo "</nav>\n", '<figure><img id="extraction-page" src="', h(imageLink('page', $name, $layer)), '" alt="',
            h(sprintf(t('Page %d'), $layer + 1)), "\"></figure>\n";
    }

    echo '<section class="actions">',
        '<a class="button" id="download-capture" href="', h(imageLink('capture', $name)), '">', h(t('Download the capture')), '</a>';
    if ($pages > 0) {
        echo '<a class="button" id="download-extraction" href="', h(imageLink('extraction', $name)), '">',
            h(t('Download the extraction file')), '</a>';
    }
    echo Page::button(
        'pictures.php',
        ['action' => 'delete', 'name' => $name, 'number' => $number],
        sprintf(t('Delete %s'), $name),
        'danger',
        sprintf(t('Delete %s and its extraction file?'), $name)
    );
    echo "</section>\n<p><a href=\"pictures.php\">", h(t('All pictures')), "</a></p>\n";
    Page::foot();
}

$confirm = Page::text($_GET, 'confirm');
$name = Page::text($_GET, 'name');
if ($confirm === 'erase' || $confirm === 'format') {
    confirmPage($camera, $confirm);
} elseif ($name !== null) {
    Camera::checkName($name);
    picturePage($camera, $name);
} else {
    listPage($camera);
}

<?php
// Recipes: the eight index recipes of indices.txt, each with a palette from PALETTES.
declare(strict_types=1);

require __DIR__ . '/../lib/page.php';

Page::start();

if (Page::isPost()) {
    $post = Page::post();
    Recipes::save(Recipes::check($post['recipe'] ?? null));
    Page::redirect('recipes.php?done=saved');
}

$recipes = Recipes::load();
$palettes = Recipes::palettes();

Page::head(t('Recipes'), 'recipes');
Page::done(['saved' => t('The recipes are saved; the next extraction files follow them.')]);
echo '<p class="hint">', h(t('Each recipe adds one page to the extraction file of every picture processed from now on. Bands are labels such as 720-10 (centre and width in nm), * for none.')), "</p>\n";
echo '<form method="post" action="recipes.php" id="recipes-form">', Page::tokenField(), "\n<div class=\"recipes\">\n";
foreach ($recipes as $slot => $recipe) {
    $field = fn (string $part) => "recipe[$slot][$part]";
    echo '<fieldset id="recipe-', $slot, '"><legend>', h(sprintf(t('Recipe %d'), $slot + 1)), '</legend>';
    echo '<label>', h(t('Index')), ' <select name="', $field('name'), '">';
    $kinds = in_array($recipe['name'], Recipes::KINDS, true) ? Recipes::KINDS : [...Recipes::KINDS, $recipe['name']];
    foreach ($kinds as $kind) {
        echo '<option value="', h($kind), '"', $kind === $recipe['name'] ? ' selected' : '', '>', h($kind), '</option>';
    }
    echo '</select></label>';
    foreach ($recipe['bands'] as $b => $band) {
        echo '<label>', h(sprintf(t('Band %d'), $b + 1)), ' <input type="text" name="recipe[', $slot, '][bands][', $b,
            ']" value="', h($band), '" maxlength="19" size="8"></label>';
    }
    echo '<label>', h(t('Palette')), ' <select name="', $field('palette'), '">';
    $options = [Recipes::BUILT_IN => t('built-in')] + array_combine($palettes, $palettes);
    if (!isset($options[$recipe['palette']])) {
        $options[$recipe['palette']] = $recipe['palette'] . ' (' . t('not found') . ')';
    }
    foreach ($options as $value => $text) {
        echo '<option value="', h((string)$value), '"', (string)$value === $recipe['palette'] ? ' selected' : '', '>',
            h($text), '</option>';
    }
    echo "</select></label></fieldset>\n";
}
echo "</div>\n<button type=\"submit\" class=\"primary\">", h(t('Save the recipes')), "</button>\n</form>\n";
Page::foot();

<?php
// The pages' own texts in the camera's other languages, by their English text: Spanish (1),
// German (2), French (3), Chinese (4). A text missing here is shown in English.
declare(strict_types=1);

return [
];

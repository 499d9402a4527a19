<?php
// The pages' own texts in the camera's other languages, by their English text: Spanish (1),
// German (2), French (3), Chinese (4). A text missing here is shown in English.
declare(strict_types=1);

return [
    // navigation and frame
    'Status' => [1 => 'Estado', 2 => 'Status', 3 => 'État', 4 => '状态'],
    'Capture' => [1 => 'Captura', 2 => 'Aufnahme', 3 => 'Prise de vue', 4 => '拍摄'],
    'Pictures' => [1 => 'Fotos', 2 => 'Fotos', 3 => 'Photos', 4 => '照片'],
    'Settings' => [1 => 'Ajustes', 2 => 'Einstellungen', 3 => 'Réglages', 4 => '设置'],
    'Recipes' => [1 => 'Recetas', 2 => 'Rezepte', 3 => 'Recettes', 4 => '配方'],
    'Clock' => [1 => 'Reloj', 2 => 'Uhr', 3 => 'Horloge', 4 => '时钟'],
    'Error' => [1 => 'Error', 2 => 'Fehler', 3 => 'Erreur', 4 => '错误'],
    'Back to the status' => [1 => 'Volver al estado', 2 => 'Zurück zum Status', 3 => 'Retour à l\'état', 4 => '返回状态'],
    'Save' => [1 => 'Guardar', 2 => 'Speichern', 3 => 'Enregistrer', 4 => '保存'],
    'Language' => [1 => 'Idioma', 2 => 'Sprache', 3 => 'Langue', 4 => '语言'],
    'The link to the camera failed' => [
        1 => 'Falló el enlace con la cámara', 2 => 'Die Verbindung zur Kamera ist gestört',
        3 => 'Le lien avec la caméra a échoué', 4 => '与相机的连接失败',
    ],
    'The page failed unexpectedly; the web server\'s log tells why.' => [
        1 => 'La página falló de forma inesperada; el registro del servidor web dice por qué.',
        2 => 'Die Seite ist unerwartet gescheitert; das Protokoll des Webservers sagt warum.',
        3 => 'La page a échoué de façon inattendue ; le journal du serveur web dit pourquoi.',
        4 => '页面意外失败；原因见网页服务器日志。',
    ],

    // status
    'Data disk' => [1 => 'Disco de datos', 2 => 'Datenplatte', 3 => 'Disque de données', 4 => '数据盘'],
    'present, %d MiB' => [1 => 'presente, %d MiB', 2 => 'vorhanden, %d MiB', 3 => 'présent, %d Mio', 4 => '已连接，%d MiB'],
    'not present' => [1 => 'ausente', 2 => 'nicht vorhanden', 3 => 'absent', 4 => '未连接'],
    'Time' => [1 => 'Hora', 2 => 'Zeit', 3 => 'Heure', 4 => '时间'],
    'Pictures left' => [1 => 'Fotos restantes', 2 => 'Verbleibende Fotos', 3 => 'Photos restantes', 4 => '剩余照片'],
    'GPS' => [1 => 'GPS', 2 => 'GPS', 3 => 'GPS', 4 => 'GPS'],
    'fix' => [1 => 'posición', 2 => 'Position', 3 => 'position', 4 => '定位'],
    'no position' => [1 => 'sin posición', 2 => 'keine Position', 3 => 'pas de position', 4 => '无定位'],
    'Attitude' => [1 => 'Actitud', 2 => 'Lage', 3 => 'Attitude', 4 => '姿态'],
    'calibrating: gyroscope %d, accelerometer %d, magnetometer %d' => [
        1 => 'calibrando: giróscopo %d, acelerómetro %d, magnetómetro %d',
        2 => 'Kalibrierung: Gyroskop %d, Beschleunigung %d, Magnetometer %d',
        3 => 'étalonnage : gyroscope %d, accéléromètre %d, magnétomètre %d',
        4 => '校准中：陀螺仪 %d，加速度计 %d，磁力计 %d',
    ],
    'heading %.2f°, roll %.2f°, pitch %.2f°' => [
        1 => 'rumbo %.2f°, alabeo %.2f°, cabeceo %.2f°', 2 => 'Kurs %.2f°, Rollen %.2f°, Nicken %.2f°',
        3 => 'cap %.2f°, roulis %.2f°, tangage %.2f°', 4 => '航向 %.2f°，横滚 %.2f°，俯仰 %.2f°',
    ],
    'none (no inertial unit)' => [
        1 => 'ninguna (sin unidad inercial)', 2 => 'keine (keine Inertialeinheit)',
        3 => 'aucune (pas de centrale inertielle)', 4 => '无（无惯性单元）',
    ],
    'Metadata' => [1 => 'Metadatos', 2 => 'Metadaten', 3 => 'Métadonnées', 4 => '元数据'],
    'Background processing' => [1 => 'Proceso de fondo', 2 => 'Hintergrundverarbeitung', 3 => 'Traitement de fond', 4 => '后台处理'],
    'System' => [1 => 'Sistema', 2 => 'System', 3 => 'Système', 4 => '系统'],
    'Light' => [1 => 'Luz', 2 => 'Licht', 3 => 'Lumière', 4 => '光照'],
    'red' => [1 => 'rojo', 2 => 'Rot', 3 => 'rouge', 4 => '红'],
    'green' => [1 => 'verde', 2 => 'Grün', 3 => 'vert', 4 => '绿'],
    'blue' => [1 => 'azul', 2 => 'Blau', 3 => 'bleu', 4 => '蓝'],
    'near infrared' => [1 => 'infrarrojo cercano', 2 => 'nahes Infrarot', 3 => 'proche infrarouge', 4 => '近红外'],
    'The language is saved; the camera shows it within a few seconds.' => [
        1 => 'El idioma está guardado; la cámara lo muestra en unos segundos.',
        2 => 'Die Sprache ist gespeichert; die Kamera zeigt sie in wenigen Sekunden.',
        3 => 'La langue est enregistrée ; la caméra l\'affiche dans quelques secondes.',
        4 => '语言已保存；相机将在几秒内显示。',
    ],
    'The camera is formatting the data disk.' => [
        1 => 'La cámara está formateando el disco de datos.', 2 => 'Die Kamera formatiert die Datenplatte.',
        3 => 'La caméra formate le disque de données.', 4 => '相机正在格式化数据盘。',
    ],

    // capture
    'Take one picture' => [1 => 'Tomar una foto', 2 => 'Ein Foto aufnehmen', 3 => 'Prendre une photo', 4 => '拍一张照片'],
    'Start or stop the timed series' => [
        1 => 'Iniciar o parar la serie temporizada', 2 => 'Zeitserie starten oder anhalten',
        3 => 'Lancer ou arrêter la série minutée', 4 => '开始或停止定时连拍',
    ],
    'For a timed series choose timed capture in the settings.' => [
        1 => 'Para una serie temporizada elija la captura temporizada en los ajustes.',
        2 => 'Für eine Zeitserie in den Einstellungen die Zeitserie wählen.',
        3 => 'Pour une série minutée, choisissez la série minutée dans les réglages.',
        4 => '如需定时连拍，请在设置中选择定时连拍。',
    ],
    'Live view' => [1 => 'Vista en directo', 2 => 'Livebild', 3 => 'Visée en direct', 4 => '实时取景'],
    'Live view on' => [1 => 'Vista en directo sí', 2 => 'Livebild ein', 3 => 'Visée en direct activée', 4 => '开启实时取景'],
    'Live view off' => [1 => 'Vista en directo no', 2 => 'Livebild aus', 3 => 'Visée en direct désactivée', 4 => '关闭实时取景'],
    'No picture from the streamer yet.' => [
        1 => 'Aún no hay imagen del transmisor.', 2 => 'Noch kein Bild vom Streamer.',
        3 => 'Pas encore d\'image du diffuseur.', 4 => '尚无视频流画面。',
    ],
    'Exposure' => [1 => 'Exposición', 2 => 'Belichtung', 3 => 'Exposition', 4 => '曝光'],
    'Automatic' => [1 => 'Automática', 2 => 'Automatisch', 3 => 'Automatique', 4 => '自动'],
    'Fixed' => [1 => 'Fija', 2 => 'Fest', 3 => 'Fixe', 4 => '固定'],
    'The exposure time (µs)' => [
        1 => 'El tiempo de exposición (µs)', 2 => 'Die Belichtungszeit (µs)',
        3 => 'Le temps d\'exposition (µs)', 4 => '曝光时间（µs）',
    ],
    'Set the exposure' => [1 => 'Fijar la exposición', 2 => 'Belichtung setzen', 3 => 'Régler l\'exposition', 4 => '设置曝光'],
    'The camera is taking a picture.' => [
        1 => 'La cámara está tomando una foto.', 2 => 'Die Kamera nimmt ein Foto auf.',
        3 => 'La caméra prend une photo.', 4 => '相机正在拍照。',
    ],
    'The timed series was started or stopped.' => [
        1 => 'La serie temporizada se inició o se paró.', 2 => 'Die Zeitserie wurde gestartet oder angehalten.',
        3 => 'La série minutée a été lancée ou arrêtée.', 4 => '定时连拍已开始或停止。',
    ],
    'Live view is on.' => [1 => 'La vista en directo está activa.', 2 => 'Das Livebild ist an.', 3 => 'La visée en direct est activée.', 4 => '实时取景已开启。'],
    'Live view is off.' => [1 => 'La vista en directo está apagada.', 2 => 'Das Livebild ist aus.', 3 => 'La visée en direct est désactivée.', 4 => '实时取景已关闭。'],
    'The exposure is set.' => [1 => 'La exposición está fijada.', 2 => 'Die Belichtung ist gesetzt.', 3 => 'L\'exposition est réglée.', 4 => '曝光已设置。'],

    // pictures
    'The camera has no pictures.' => [1 => 'La cámara no tiene fotos.', 2 => 'Die Kamera hat keine Fotos.', 3 => 'La caméra n\'a pas de photos.', 4 => '相机中没有照片。'],
    'extraction file, %d pages' => [1 => 'archivo de extracción, %d páginas', 2 => 'Auszugsdatei, %d Seiten', 3 => 'fichier d\'extraction, %d pages', 4 => '提取文件，%d 页'],
    'not processed' => [1 => 'sin procesar', 2 => 'nicht verarbeitet', 3 => 'non traitée', 4 => '未处理'],
    'Erase all pictures' => [1 => 'Borrar todas las fotos', 2 => 'Alle Fotos löschen', 3 => 'Effacer toutes les photos', 4 => '删除全部照片'],
    'Format the data disk' => [1 => 'Formatear el disco de datos', 2 => 'Datenplatte formatieren', 3 => 'Formater le disque de données', 4 => '格式化数据盘'],
    'Erase all pictures?' => [1 => '¿Borrar todas las fotos?', 2 => 'Alle Fotos löschen?', 3 => 'Effacer toutes les photos ?', 4 => '删除全部照片？'],
    'Format the data disk?' => [1 => '¿Formatear el disco de datos?', 2 => 'Datenplatte formatieren?', 3 => 'Formater le disque de données ?', 4 => '格式化数据盘？'],
    'This deletes every picture (%d) with its extraction file:' => [
        1 => 'Esto borra cada foto (%d) con su archivo de extracción:',
        2 => 'Das löscht jedes Foto (%d) mit seiner Auszugsdatei:',
        3 => 'Cela supprime chaque photo (%d) avec son fichier d\'extraction :',
        4 => '这将删除每张照片（%d）及其提取文件：',
    ],
    'This deletes everything on the data disk: every picture (%d) with its extraction file, the event log and every other file. The camera puts its settings and control files back afterwards.' => [
        1 => 'Esto borra todo el disco de datos: cada foto (%d) con su archivo de extracción, el registro de eventos y cualquier otro archivo. Después la cámara repone sus ajustes y archivos de control.',
        2 => 'Das löscht alles auf der Datenplatte: jedes Foto (%d) mit seiner Auszugsdatei, das Ereignisprotokoll und jede andere Datei. Die Kamera stellt danach ihre Einstellungen und Steuerdateien wieder her.',
        3 => 'Cela supprime tout le disque de données : chaque photo (%d) avec son fichier d\'extraction, le journal des événements et tout autre fichier. La caméra remet ensuite ses réglages et fichiers de contrôle.',
        4 => '这将删除数据盘上的一切：每张照片（%d）及其提取文件、事件日志和其他所有文件。之后相机会恢复其设置和控制文件。',
    ],
    'and %d more' => [1 => 'y %d más', 2 => 'und %d weitere', 3 => 'et %d de plus', 4 => '以及另外 %d 张'],
    'Yes, erase all pictures' => [1 => 'Sí, borrar todas las fotos', 2 => 'Ja, alle Fotos löschen', 3 => 'Oui, effacer toutes les photos', 4 => '是，删除全部照片'],
    'Yes, format the data disk' => [1 => 'Sí, formatear el disco de datos', 2 => 'Ja, Datenplatte formatieren', 3 => 'Oui, formater le disque de données', 4 => '是，格式化数据盘'],
    'No, keep them' => [1 => 'No, conservarlas', 2 => 'Nein, behalten', 3 => 'Non, les garder', 4 => '否，保留'],
    'The picture was deleted.' => [1 => 'La foto se borró.', 2 => 'Das Foto wurde gelöscht.', 3 => 'La photo a été supprimée.', 4 => '照片已删除。'],
    'All pictures were erased.' => [1 => 'Se borraron todas las fotos.', 2 => 'Alle Fotos wurden gelöscht.', 3 => 'Toutes les photos ont été effacées.', 4 => '全部照片已删除。'],
    'The camera is still erasing the pictures.' => [
        1 => 'La cámara todavía está borrando las fotos.', 2 => 'Die Kamera löscht die Fotos noch.',
        3 => 'La caméra efface encore les photos.', 4 => '相机仍在删除照片。',
    ],
    'Preview' => [1 => 'Vista previa', 2 => 'Vorschau', 3 => 'Aperçu', 4 => '预览'],
    'Preview of %s' => [1 => 'Vista previa de %s', 2 => 'Vorschau von %s', 3 => 'Aperçu de %s', 4 => '%s 的预览'],
    'Extraction file' => [1 => 'Archivo de extracción', 2 => 'Auszugsdatei', 3 => 'Fichier d\'extraction', 4 => '提取文件'],
    'Not made yet: background processing makes it when it is on.' => [
        1 => 'Aún no existe: el proceso de fondo lo crea cuando está activo.',
        2 => 'Noch nicht erstellt: die Hintergrundverarbeitung erstellt sie, wenn sie an ist.',
        3 => 'Pas encore fait : le traitement de fond le crée quand il est actif.',
        4 => '尚未生成：后台处理开启后会生成。',
    ],
    'Page %d' => [1 => 'Página %d', 2 => 'Seite %d', 3 => 'Page %d', 4 => '第 %d 页'],
    'Download the capture' => [1 => 'Descargar la captura', 2 => 'Aufnahme herunterladen', 3 => 'Télécharger la prise de vue', 4 => '下载拍摄文件'],
    'Download the extraction file' => [
        1 => 'Descargar el archivo de extracción', 2 => 'Auszugsdatei herunterladen',
        3 => 'Télécharger le fichier d\'extraction', 4 => '下载提取文件',
    ],
    'Delete %s' => [1 => 'Borrar %s', 2 => '%s löschen', 3 => 'Supprimer %s', 4 => '删除 %s'],
    'Delete %s and its extraction file?' => [
        1 => '¿Borrar %s y su archivo de extracción?', 2 => '%s und seine Auszugsdatei löschen?',
        3 => 'Supprimer %s et son fichier d\'extraction ?', 4 => '删除 %s 及其提取文件？',
    ],
    'All pictures' => [1 => 'Todas las fotos', 2 => 'Alle Fotos', 3 => 'Toutes les photos', 4 => '全部照片'],
    'The page of the extraction file' => [
        1 => 'La página del archivo de extracción', 2 => 'Die Seite der Auszugsdatei',
        3 => 'La page du fichier d\'extraction', 4 => '提取文件的页码',
    ],
    'The picture number' => [1 => 'El número de foto', 2 => 'Die Fotonummer', 3 => 'Le numéro de photo', 4 => '照片编号'],

    // settings
    'Capture mode' => [1 => 'Modo de captura', 2 => 'Aufnahmemodus', 3 => 'Mode de prise de vue', 4 => '拍摄模式'],
    'Interval (ms)' => [1 => 'Intervalo (ms)', 2 => 'Intervall (ms)', 3 => 'Intervalle (ms)', 4 => '间隔（毫秒）'],
    'Distance between pictures (m)' => [
        1 => 'Distancia entre fotos (m)', 2 => 'Abstand zwischen Fotos (m)',
        3 => 'Distance entre photos (m)', 4 => '照片间距（米）',
    ],
    'RAM disk (keep no raw data)' => [
        1 => 'Disco RAM (sin datos en bruto)', 2 => 'RAM-Disk (keine Rohdaten behalten)',
        3 => 'Disque RAM (sans données brutes)', 4 => '内存盘（不保留原始数据）',
    ],
    'Reflectance correction' => [1 => 'Corrección de reflectancia', 2 => 'Reflexionskorrektur', 3 => 'Correction de réflectance', 4 => '反射率校正'],
    'SAVI soil factor L' => [1 => 'Factor de suelo L del SAVI', 2 => 'SAVI-Bodenfaktor L', 3 => 'Facteur de sol L du SAVI', 4 => 'SAVI 土壤因子 L'],
    'Palette upper limit' => [1 => 'Límite superior de la paleta', 2 => 'Obergrenze der Palette', 3 => 'Limite haute de la palette', 4 => '调色板上限'],
    'Palette lower limit' => [1 => 'Límite inferior de la paleta', 2 => 'Untergrenze der Palette', 3 => 'Limite basse de la palette', 4 => '调色板下限'],
    'Event log' => [1 => 'Registro de eventos', 2 => 'Ereignisprotokoll', 3 => 'Journal des événements', 4 => '事件日志'],
    'off' => [1 => 'no', 2 => 'aus', 3 => 'désactivé', 4 => '关'],
    'on' => [1 => 'sí', 2 => 'an', 3 => 'activé', 4 => '开'],
    'none' => [1 => 'ninguno', 2 => 'keiner', 3 => 'aucun', 4 => '无'],
    'one picture per request' => [1 => 'una foto por petición', 2 => 'ein Foto je Auslösung', 3 => 'une photo par demande', 4 => '每次请求拍一张'],
    'timed series' => [1 => 'serie temporizada', 2 => 'Zeitserie', 3 => 'série minutée', 4 => '定时连拍'],
    'timed series while the start/stop line is active' => [
        1 => 'serie temporizada mientras la línea de inicio/parada está activa',
        2 => 'Zeitserie, solange die Start/Stopp-Leitung aktiv ist',
        3 => 'série minutée tant que la ligne marche/arrêt est active',
        4 => '启停信号有效时定时连拍',
    ],
    'by distance (GPS)' => [1 => 'por distancia (GPS)', 2 => 'nach Abstand (GPS)', 3 => 'par distance (GPS)', 4 => '按距离（GPS）'],
    'on, full resolution' => [1 => 'sí, resolución completa', 2 => 'an, volle Auflösung', 3 => 'activé, pleine résolution', 4 => '开，全分辨率'],
    'on, half resolution' => [1 => 'sí, media resolución', 2 => 'an, halbe Auflösung', 3 => 'activé, demi-résolution', 4 => '开，半分辨率'],
    'on, quarter resolution' => [1 => 'sí, un cuarto de resolución', 2 => 'an, Viertelauflösung', 3 => 'activé, quart de résolution', 4 => '开，四分之一分辨率'],
    'on, eighth resolution' => [1 => 'sí, un octavo de resolución', 2 => 'an, Achtelauflösung', 3 => 'activé, huitième de résolution', 4 => '开，八分之一分辨率'],
    'on, with faulty GPS sentences' => [
        1 => 'sí, con frases GPS erróneas', 2 => 'an, mit fehlerhaften GPS-Sätzen',
        3 => 'activé, avec les phrases GPS erronées', 4 => '开，含错误的 GPS 语句',
    ],
    '0 to 32767; after the first picture at least 500 ms.' => [
        1 => '0 a 32767; tras la primera foto al menos 500 ms.', 2 => '0 bis 32767; nach dem ersten Foto mindestens 500 ms.',
        3 => '0 à 32767 ; après la première photo au moins 500 ms.', 4 => '0 到 32767；第一张之后至少 500 毫秒。',
    ],
    '0 to 255; 0 switches it off.' => [1 => '0 a 255; 0 lo apaga.', 2 => '0 bis 255; 0 schaltet es aus.', 3 => '0 à 255 ; 0 le désactive.', 4 => '0 到 255；0 表示关闭。'],
    '0.0 to 1.0' => [1 => '0.0 a 1.0', 2 => '0.0 bis 1.0', 3 => '0.0 à 1.0', 4 => '0.0 到 1.0'],
    '0 to 255 (128 is an index of 0); used by palettes without limits of their own.' => [
        1 => '0 a 255 (128 es un índice de 0); para las paletas sin límites propios.',
        2 => '0 bis 255 (128 ist ein Index von 0); für Paletten ohne eigene Grenzen.',
        3 => '0 à 255 (128 est un indice de 0) ; pour les palettes sans limites propres.',
        4 => '0 到 255（128 表示指数 0）；用于没有自带界限的调色板。',
    ],
    '0 to 255, not above the upper limit.' => [
        1 => '0 a 255, no por encima del límite superior.', 2 => '0 bis 255, nicht über der Obergrenze.',
        3 => '0 à 255, pas au-dessus de la limite haute.', 4 => '0 到 255，不高于上限。',
    ],
    'The settings are saved; the camera reads them within a second.' => [
        1 => 'Los ajustes están guardados; la cámara los lee en un segundo.',
        2 => 'Die Einstellungen sind gespeichert; die Kamera liest sie binnen einer Sekunde.',
        3 => 'Les réglages sont enregistrés ; la caméra les lit en une seconde.',
        4 => '设置已保存；相机将在一秒内读取。',
    ],

    // recipes
    'Each recipe adds one page to the extraction file of every picture processed from now on. Bands are labels such as 720-10 (centre and width in nm), * for none.' => [
        1 => 'Cada receta añade una página al archivo de extracción de cada foto procesada a partir de ahora. Las bandas son etiquetas como 720-10 (centro y anchura en nm), * para ninguna.',
        2 => 'Jedes Rezept fügt der Auszugsdatei jedes ab jetzt verarbeiteten Fotos eine Seite hinzu. Bänder sind Bezeichnungen wie 720-10 (Mitte und Breite in nm), * für keines.',
        3 => 'Chaque recette ajoute une page au fichier d\'extraction de chaque photo traitée désormais. Les bandes sont des libellés comme 720-10 (centre et largeur en nm), * pour aucune.',
        4 => '每个配方会为此后处理的每张照片的提取文件增加一页。波段为如 720-10 的标签（中心与宽度，单位 nm），* 表示无。',
    ],
    'Recipe %d' => [1 => 'Receta %d', 2 => 'Rezept %d', 3 => 'Recette %d', 4 => '配方 %d'],
    'Index' => [1 => 'Índice', 2 => 'Index', 3 => 'Indice', 4 => '指数'],
    'Band %d' => [1 => 'Banda %d', 2 => 'Band %d', 3 => 'Bande %d', 4 => '波段 %d'],
    'Palette' => [1 => 'Paleta', 2 => 'Palette', 3 => 'Palette', 4 => '调色板'],
    'built-in' => [1 => 'integrada', 2 => 'eingebaut', 3 => 'intégrée', 4 => '内置'],
    'not found' => [1 => 'no encontrada', 2 => 'nicht gefunden', 3 => 'introuvable', 4 => '未找到'],
    'Save the recipes' => [1 => 'Guardar las recetas', 2 => 'Rezepte speichern', 3 => 'Enregistrer les recettes', 4 => '保存配方'],
    'The recipes are saved; the next extraction files follow them.' => [
        1 => 'Las recetas están guardadas; los próximos archivos de extracción las siguen.',
        2 => 'Die Rezepte sind gespeichert; die nächsten Auszugsdateien folgen ihnen.',
        3 => 'Les recettes sont enregistrées ; les prochains fichiers d\'extraction les suivent.',
        4 => '配方已保存；之后的提取文件将按其生成。',
    ],

    // clock
    'Camera (UTC)' => [1 => 'Cámara (UTC)', 2 => 'Kamera (UTC)', 3 => 'Caméra (UTC)', 4 => '相机（UTC）'],
    'This device' => [1 => 'Este dispositivo', 2 => 'Dieses Gerät', 3 => 'Cet appareil', 4 => '本设备'],
    'The time (seconds since 1970)' => [
        1 => 'La hora (segundos desde 1970)', 2 => 'Die Zeit (Sekunden seit 1970)',
        3 => 'L\'heure (secondes depuis 1970)', 4 => '时间（自 1970 年起的秒数）',
    ],
    'Set the camera\'s clock to this device\'s time' => [
        1 => 'Poner el reloj de la cámara a la hora de este dispositivo',
        2 => 'Kamerauhr auf die Zeit dieses Geräts stellen',
        3 => 'Mettre l\'horloge de la caméra à l\'heure de cet appareil',
        4 => '将相机时钟设为本设备时间',
    ],
    'The camera\'s clock is set.' => [1 => 'El reloj de la cámara está puesto.', 2 => 'Die Kamerauhr ist gestellt.', 3 => 'L\'horloge de la caméra est réglée.', 4 => '相机时钟已设置。'],
    // the camera not answering, odd names, other sites
    'The camera program is not answering.' => [
        1 => 'El programa de la cámara no responde.', 2 => 'Das Kameraprogramm antwortet nicht.',
        3 => 'Le programme de la caméra ne répond pas.', 4 => '相机程序没有响应。',
    ],
    'The camera did not answer within %d seconds; nothing was done.' => [
        1 => 'La cámara no respondió en %d segundos; no se hizo nada.',
        2 => 'Die Kamera hat nicht innerhalb von %d Sekunden geantwortet; nichts wurde getan.',
        3 => 'La caméra n\'a pas répondu en %d secondes ; rien n\'a été fait.',
        4 => '相机在 %d 秒内没有回答；什么也没有做。',
    ],
    'The camera took the request but did not finish it within %d seconds: it may still be carried out.' => [
        1 => 'La cámara tomó la petición pero no la terminó en %d segundos: aún puede llevarse a cabo.',
        2 => 'Die Kamera hat den Auftrag angenommen, aber nicht innerhalb von %d Sekunden beendet: er kann noch ausgeführt werden.',
        3 => 'La caméra a pris la demande sans la finir en %d secondes : elle peut encore être exécutée.',
        4 => '相机已接受请求，但在 %d 秒内没有完成：它仍可能被执行。',
    ],
    'The camera last reported %d pictures; the timed series is %s.' => [
        1 => 'La cámara informó por última vez %d fotos; la serie temporizada está %s.',
        2 => 'Die Kamera meldete zuletzt %d Fotos; die Zeitreihe ist %s.',
        3 => 'La caméra a signalé en dernier %d photos ; la série minutée est %s.',
        4 => '相机最后报告 %d 张照片；定时连拍为%s。',
    ],
    'Last known values, from %s UTC:' => [
        1 => 'Últimos valores conocidos, de %s UTC:', 2 => 'Zuletzt bekannte Werte, von %s UTC:',
        3 => 'Dernières valeurs connues, de %s UTC :', 4 => '最后已知的值，来自 %s UTC：',
    ],
    'The list as the camera gave it at %s UTC:' => [
        1 => 'La lista tal como la dio la cámara a las %s UTC:', 2 => 'Die Liste, wie die Kamera sie um %s UTC gab:',
        3 => 'La liste telle que la caméra l\'a donnée à %s UTC :', 4 => '相机在 %s UTC 给出的列表：',
    ],
    '%s (old: the camera gave it at %s UTC)' => [
        1 => '%s (antiguo: la cámara lo dio a las %s UTC)', 2 => '%s (alt: von der Kamera um %s UTC)',
        3 => '%s (ancien : donné par la caméra à %s UTC)', 4 => '%s（旧：相机于 %s UTC 给出）',
    ],
    'a file name these pages cannot open or delete' => [
        1 => 'un nombre de archivo que estas páginas no pueden abrir ni borrar',
        2 => 'ein Dateiname, den diese Seiten nicht öffnen oder löschen können',
        3 => 'un nom de fichier que ces pages ne peuvent ni ouvrir ni supprimer',
        4 => '这些页面无法打开或删除的文件名',
    ],
    'This address is not one of the camera\'s names.' => [
        1 => 'Esta dirección no es uno de los nombres de la cámara.',
        2 => 'Diese Adresse ist keiner der Namen der Kamera.',
        3 => 'Cette adresse n\'est pas un des noms de la caméra.', 4 => '此地址不是相机的名称之一。',
    ],
    'This form did not come from the camera\'s pages; nothing was done.' => [
        1 => 'Este formulario no vino de las páginas de la cámara; no se hizo nada.',
        2 => 'Dieses Formular kam nicht von den Seiten der Kamera; nichts wurde getan.',
        3 => 'Ce formulaire ne vient pas des pages de la caméra ; rien n\'a été fait.',
        4 => '此表单不是来自相机的页面；什么也没有做。',
    ],
];

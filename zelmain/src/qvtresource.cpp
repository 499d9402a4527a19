// The language resources: every text the user sees in the status report and the background
// status line, in English, Spanish, German, French and Chinese. A translation keeps the
// conversions of the English text in the same order, so each takes the same arguments.
#include "resource.h"

#include "zelsettings.h"

namespace {

// ---- English ----
const char englishMetadata[] =
    "identify -format \"#Exposure: %%[EXIF:ExposureTime]\\nAperture: %%[EXIF:ApertureValue]\\n"
    "Date/Time: %%[EXIF:DateTimeDigitized]\\nFocal Length: %%[EXIF:FocalLength]\\n\" %s > %s";
// Each %f is followed by a %c, so the arguments go number, character, number, character, with
// longitude first. %f prints six decimals: 2.5 appears as 2.500000.
const char englishLatLong[] = "Longitude:%f %c Latitude: %f %c\n";
// Takes nine arguments: int, two strings, int, double, unsigned long, then three strings. The
// types must match exactly, since printf-style calls cannot convert them. %5.2f pads to five
// characters, so 1.5 prints as " 1.50".
const char englishStatus[] =
    "#PICTURE COUNT: %d<BR>\nUTC TIME: %s<br>METADATA: %s<BR>\nPICTURES LEFT: %d<BR>\n"
    "SYSTEM: Camera App:%5.2f Disk Size:%luM %s %s<BR>\nBACKGROUND PROCESS:%s<BR>\n";
// Differs from the text above in its sixth conversion: %u needs an unsigned int where the other
// needs an unsigned long. The two formats therefore cannot share one argument list unchanged.
const char englishNoSata[] =
    "#PICTURE COUNT: %d<BR>\nUTC TIME: %s<br>METADATA: %s<BR>\nPICTURES LEFT: %d<BR>\n"
    "SYSTEM: Camera App:%5.2f NO DISK!:%u %s %s<BR>\nBACKGROUND PROCESS:%s<BR>\n";
const char englishAlignStatus[] = "Aligning Planes in file %s";
const char englishExtractStatus[] = "Extracting Index images in file %s";
// Has no conversion, so it can be shown as it stands, while the texts with %s must first be
// formatted with a name.
const char englishIdleStatus[] = "Nothing To Do.";
const char englishMosaicStatus[] = "Adding Image %s Tile to Mosaic List";
const char englishNoRoomStatus[] = "Out of Disk Space!";
const char englishFlattenStatus[] = "Making Color Planes for %s";
// The leading $ is the same in all five languages; only the word after it is translated.
const char englishNoPics[] = "$EMPTY\n";
// Three doubles, each at least six characters wide including the sign: -3.5 prints as " -3.50" and
// 123.456 as "123.46".
const char englishImuOnly[] = "Track=%6.2f Roll=%6.2f Pitch=%6.2f\n";
// Seven arguments: number, character, number, character, then three numbers. Positions are rounded
// to two decimals here, against six in the longitude and latitude text.
const char englishGpsImu[] = "Long:%6.2f %c Lat: %6.2f %c, Track:%6.2f Roll:%6.2f Pitch:%6.2f\n";
const char englishIMUCal[] = "IMU uncalibrated Gyro=%x, Acc=%x, Mag=%x";
// Takes whole seconds as an unsigned int, so an age kept in milliseconds has to be divided first:
// 65000 becomes 65. It ends in a blank and no line break, so that more text can follow on the same
// line.
const char englishGpsLost[] = "GPS LOST %us AGO: ";

// ---- Spanish ----
const char spanishMetadata[] =
    "identify -format \"#Exposición: %%[EXIF:ExposureTime]\\nApertura: %%[EXIF:ApertureValue]\\n"
    "Fecha/Hora: %%[EXIF:DateTimeDigitized]\\nDistancia focal: %%[EXIF:FocalLength]\\n\" %s > %s";
const char spanishLatLong[] = "Longitud:%f %c Latitud: %f %c\n";
// In UTF-8 an accented letter such as Ú takes two bytes, so a buffer for the finished text must be
// sized in bytes, not in visible characters.
const char spanishStatus[] =
    "#NÚMERO DE FOTOS: %d<BR>\nHORA UTC: %s<br>METADATOS: %s<BR>\nFOTOS RESTANTES: %d<BR>\n"
    "SISTEMA: Aplicación de cámara:%5.2f Tamaño del disco:%luM %s %s<BR>\n"
    "PROCESO DE FONDO:%s<BR>\n";
const char spanishNoSata[] =
    "#NÚMERO DE FOTOS: %d<BR>\nHORA UTC: %s<br>METADATOS: %s<BR>\nFOTOS RESTANTES: %d<BR>\n"
    "SISTEMA: Aplicación de cámara:%5.2f ¡SIN DISCO!:%u %s %s<BR>\nPROCESO DE FONDO:%s<BR>\n";
const char spanishAlignStatus[] = "Alineando los planos del archivo %s";
const char spanishExtractStatus[] = "Extrayendo las imágenes de índices del archivo %s";
const char spanishIdleStatus[] = "Nada que hacer.";
// The name stands in the middle of the sentence here. With a single argument its place is free; in
// texts with several conversions the order has to stay that of the English text.
const char spanishMosaicStatus[] = "Añadiendo el mosaico de la imagen %s a la lista";
const char spanishNoRoomStatus[] = "¡Sin espacio en el disco!";
const char spanishFlattenStatus[] = "Flatenning Sensor response Curves";
const char spanishNoPics[] = "$VACÍO\n";
const char spanishImuOnly[] = "Rumbo=%6.2f Alabeo=%6.2f Cabeceo=%6.2f\n";
const char spanishGpsImu[] =
    "Long:%6.2f %c Lat: %6.2f %c, Rumbo:%6.2f Alabeo:%6.2f Cabeceo:%6.2f\n";
const char spanishIMUCal[] = "IMU sin calibrar Giróscopo=%x, Acel=%x, Mag=%x";
const char spanishGpsLost[] = "GPS PERDIDO HACE %us: ";

// ---- German ----
const char germanMetadata[] =
    "identify -format \"#Belichtung: %%[EXIF:ExposureTime]\\nBlende: %%[EXIF:ApertureValue]\\n"
    "Datum/Zeit: %%[EXIF:DateTimeDigitized]\\nBrennweite: %%[EXIF:FocalLength]\\n\" %s > %s";
const char germanLatLong[] = "Länge:%f %c Breite: %f %c\n";
const char germanStatus[] =
    "#ANZAHL DER FOTOS: %d<BR>\nWZ AUFNAHMEZEIT: %s<br>METADATEN: %s<BR>\n"
    "VERBLEIDENDEN FOTOS: %d<BR>\nSYSTEM: Kamera Anw:%5.2f Plattengröße:%luM %s %s<BR>\n"
    "HINTERGRUNDJOBS:%s<BR>\n";
const char germanNoSata[] =
    "#ANZAHL DER FOTOS: %d<BR>\nWZ AUFNAHMEZEIT: %s<br>METADATEN: %s<BR>\n"
    "VERBLEIDENDEN FOTOS: %d<BR>\nSYSTEM: Kamera Anw:%5.2f KEINE PLATTE!:%u %s %s<BR>\n"
    "HINTERGRUNDJOBS:%s<BR>\n";
// Equal to the English text, yet the constant has to exist under this name, because
// RESOURCE_ROW(german) builds the name germanAlignStatus and would not compile without it.
const char germanAlignStatus[] = "Aligning Planes in file %s";
const char germanExtractStatus[] = "Extracting Index images in file %s";
const char germanIdleStatus[] = "Nichts zu tun.";
const char germanMosaicStatus[] = "Adding Image %s Tile to Mosaic List";
const char germanNoRoomStatus[] = "Volle Festplatte!";
const char germanFlattenStatus[] = "Flatenning Sensor response Curves";
const char germanNoPics[] = "$LEER\n";
const char germanImuOnly[] = "Kurs=%6.2f Rollen=%6.2f Nicken=%6.2f\n";
const char germanGpsImu[] =
    "Länge:%6.2f %c Breite: %6.2f %c, Kurs:%6.2f Rollen:%6.2f Nicken:%6.2f\n";
const char germanIMUCal[] = "IMU nicht kalibriert Gyro=%x, Beschl=%x, Mag=%x";
const char germanGpsLost[] = "GPS VERLOREN VOR %us: ";

// ---- French ----
const char frenchMetadata[] =
    "identify -format \"#Exposition: %%[EXIF:ExposureTime]\\nOuverture: %%[EXIF:ApertureValue]\\n"
    "Date/Heure: %%[EXIF:DateTimeDigitized]\\nFocale: %%[EXIF:FocalLength]\\n\" %s > %s";
const char frenchLatLong[] = "Longitude:%f %c Latitude: %f %c\n";
const char frenchStatus[] =
    "#NOMBRE DE PHOTOS: %d<BR>\nHEURE UTC: %s<br>MÉTADONNÉES: %s<BR>\nPHOTOS RESTANTES: %d<BR>\n"
    "SYSTÈME: Appli caméra:%5.2f Taille du disque:%luM %s %s<BR>\n"
    "TRAITEMENT DE FOND:%s<BR>\n";
const char frenchNoSata[] =
    "#NOMBRE DE PHOTOS: %d<BR>\nHEURE UTC: %s<br>MÉTADONNÉES: %s<BR>\nPHOTOS RESTANTES: %d<BR>\n"
    "SYSTÈME: Appli caméra:%5.2f PAS DE DISQUE!:%u %s %s<BR>\nTRAITEMENT DE FOND:%s<BR>\n";
const char frenchAlignStatus[] = "Aligning Planes in file %s";
const char frenchExtractStatus[] = "Extraction des images d'indices du fichier %s";
const char frenchIdleStatus[] = "Rien à faire.";
const char frenchMosaicStatus[] = "Adding Image %s Tile to Mosaic List";
const char frenchNoRoomStatus[] = "Disque plein!";
const char frenchFlattenStatus[] = "Aplanissement des courbes de réponse du capteur";
const char frenchNoPics[] = "$VIDE\n";
const char frenchImuOnly[] = "Cap=%6.2f Roules=%6.2f Tang.=%6.2f\n";
const char frenchGpsImu[] = "Long:%6.2f %c Lat: %6.2f %c, Cap:%6.2f Roules:%6.2f Tang.:%6.2f\n";
const char frenchIMUCal[] = "IMU non calibrée Gyro=%x, Acc=%x, Mag=%x";
const char frenchGpsLost[] = "GPS PERDU DEPUIS %us : ";

// ---- Chinese ----
const char chineseMetadata[] =
    "identify -format \"#曝光时间: %%[EXIF:ExposureTime]\\n光圈: %%[EXIF:ApertureValue]\\n"
    "日期/时间: %%[EXIF:DateTimeDigitized]\\n焦距: %%[EXIF:FocalLength]\\n\" %s > %s";
const char chineseLatLong[] = "经度:%f %c 纬度: %f %c\n";
// The ideographs take three bytes each in UTF-8, so the four of the first label alone fill 12
// bytes of the report buffer.
const char chineseStatus[] = "#照片数量: %d<BR>\n世界时间: %s<br>元数据: %s<BR>\n剩余照片: %d<BR>\n"
                             "系统: 相机程序:%5.2f 磁盘容量:%luM %s %s<BR>\n后台处理:%s<BR>\n";
const char chineseNoSata[] = "#照片数量: %d<BR>\n世界时间: %s<br>元数据: %s<BR>\n剩余照片: %d<BR>\n"
                             "系统: 相机程序:%5.2f 无磁盘!:%u %s %s<BR>\n后台处理:%s<BR>\n";
const char chineseAlignStatus[] = "正在对齐文件 %s 的图层";
const char chineseExtractStatus[] = "正在提取文件 %s 的指数图像";
const char chineseIdleStatus[] = "无任务。";
const char chineseMosaicStatus[] = "正在将图像 %s 的图块加入拼接列表";
const char chineseNoRoomStatus[] = "磁盘空间不足!";
const char chineseFlattenStatus[] = "正在生成 %s 的颜色图层";
const char chineseNoPics[] = "$空\n";
const char chineseImuOnly[] = "航向=%6.2f 横滚=%6.2f 俯仰=%6.2f\n";
const char chineseGpsImu[] = "经度:%6.2f %c 纬度: %6.2f %c, 航向:%6.2f 横滚:%6.2f 俯仰:%6.2f\n";
const char chineseIMUCal[] = "IMU uncalibrated Gyro=%x, Acc=%x, Mag=%x";
const char chineseGpsLost[] = "GPS丢失 %u秒前: ";

} // namespace

// Pastes the language's name in front of each suffix: RESOURCE_ROW(english) turns lang##Metadata
// into englishMetadata. A new text therefore needs one constant per language and one pair here.
// Each pair carries its handle, so that GetResource can check which text it has found.
#define RESOURCE_ROW(lang)                                                                         \
    {                                                                                              \
        {RES_METADATA_FORMAT, lang##Metadata}, {RES_LATLONG_FORMAT, lang##LatLong},                \
            {RES_BASIC_STATUS, lang##Status}, {RES_NOFAT_STATUS, lang##NoSata},                    \
            {RES_ALIGN_PLANE_STATUS, lang##AlignStatus},                                           \
            {RES_EXTRACT_INDEX_STATUS, lang##ExtractStatus}, {RES_IDLE_STATUS, lang##IdleStatus},  \
            {RES_MAKE_MOSAIC, lang##MosaicStatus}, {RES_NO_EXTRACT_SPACE, lang##NoRoomStatus},     \
            {RES_FLATTEN_RESPONSE_STATUS, lang##FlattenStatus}, {RES_NOPICS, lang##NoPics},        \
            {RES_IMUONLY_FORMAT, lang##ImuOnly}, {RES_GPSIMU_FORMAT, lang##GpsImu},                \
            {RES_IMU_CALIBRATING, lang##IMUCal}, {RES_GPS_LOST_FORMAT, lang##GpsLost},             \
    }

// The rows must stand in the order of the language constants, because GetResource uses the
// language setting as the row index. A language added to the constants without a row here would
// get a zeroed row, and GetResource would return null for its texts.
const ResourceTable theResources[QVT_LANG_LASTLANG][RES_LAST_HANDLE] = {
    RESOURCE_ROW(english), RESOURCE_ROW(spanish), RESOURCE_ROW(german),
    RESOURCE_ROW(french),  RESOURCE_ROW(chinese),
};

// Finds the text by language row and then by handle. The cast only removes const for the callers'
// sake: the texts are constant arrays, so nothing may be written through the returned pointer.
char* GetResource(ResourceHandle handle) {
    // RES_LAST_HANDLE is a count and not a text, so it is refused along with negative values.
    if (handle < 0 || handle >= RES_LAST_HANDLE) return nullptr;
    // Read at each call, so a changed language takes effect with the next text fetched. Pointers
    // fetched earlier still point to the old language.
    S16 language = QVTCamGetSettings()->m_language;
    // An unknown language number falls back to English, which also keeps the row index inside the
    // table.
    if (language < QVT_LANG_ENGLISH || language >= QVT_LANG_LASTLANG) language = QVT_LANG_ENGLISH;
    const ResourceTable* row = theResources[language];
    // The quick way, which succeeds when the pair stands at the position equal to its handle's
    // value.
    if (row[handle].handle == handle) return const_cast<char*>(row[handle].resource);
    // If the order of the pairs in RESOURCE_ROW differs from the order of the handles, this search
    // still finds the right text.
    for (int i = 0; i < RES_LAST_HANDLE; ++i)
        if (row[i].handle == handle) return const_cast<char*>(row[i].resource);
    // Reached when the row has no pair for a handle that is itself in range, so callers have to
    // expect null.
    return nullptr;
}

// Camera control: the camera programs, still and live-view modes and the still capture.
#ifndef PINOIR_H
#define PINOIR_H

#include "qvttypes.h"

BOOL QVTImagerStillInit();
BOOL QVTImagerLiveViewInit(ViewType v);
BOOL StartStillStream(BOOL restart);
void QVTImagerDoStillCapture();
void StopCameraStreams();
void* CamCtlThread(void* arg);
BOOL FilePicBusy();

#endif

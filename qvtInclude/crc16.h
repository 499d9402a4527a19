// CRC-16/XMODEM (polynomial 0x1021, start 0, most significant bit first) for file transfers.
#ifndef CRC16_H
#define CRC16_H

#include "qvttypes.h"

// The CRC of the single byte i, for every i.
extern const U16 crc16tab[256];

// The CRC of `len` bytes; 0 for a length of 0 or less.
U16 crc16_ccitt(const U8* buf, int len);

#endif

// The MAVLink frame reader over a telemetry stream held in memory (position, attitude and
// heartbeat frames with line noise between them), against the 11 520 bytes a second of a
// 115200-baud port.
#include "qvtsignals_mavlink.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string frame(U8 msgid, U8 seq) {
    std::string f = {(char)MAVLINK_STX, (char)mavlink_message_lengths[msgid], (char)seq, 1, 1,
                     (char)msgid};
    for (int i = 0; i < mavlink_message_lengths[msgid]; ++i)
        f.push_back((char)(i * 7 + seq));
    uint16_t crc;
    crc_init(&crc);
    for (size_t i = 1; i < f.size(); ++i)
        crc_accumulate((U8)f[i], &crc);
    crc_accumulate(mavlink_message_crcs[msgid], &crc);
    f.push_back((char)(crc & 0xFF));
    f.push_back((char)(crc >> 8));
    return f;
}

const std::string& stream() {
    static const std::string s = [] {
        std::mt19937 random(6);
        std::string all;
        for (int i = 0; i < 2000; ++i) {
            all += frame(MAVLINK_MSG_ID_GLOBAL_POSITION_INT, (U8)i) +
                   frame(MAVLINK_MSG_ID_ATTITUDE, (U8)i) + frame(0, (U8)i);
            for (int n = 0; n < 8; ++n)
                all.push_back((char)(random() & 0xFF));
        }
        return all;
    }();
    return s;
}

size_t pos = 0;
int streamByte() {
    return pos < stream().size() ? (U8)stream()[pos++] : MAV_PORT_CLOSED;
}

void BM_MavFrameReader(benchmark::State& state) {
    MavReadPort = streamByte;
    size_t frames = 0;
    for (auto _ : state) {
        pos = 0;
        MavReaderReset();
        mavlink_message_t msg;
        while (MavNextFrame(&msg))
            ++frames;
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * stream().size()));
    state.counters["frames"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MavFrameReader)->Unit(benchmark::kMillisecond);

} // namespace

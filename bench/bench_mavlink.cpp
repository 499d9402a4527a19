// The MAVLink frame reader over a telemetry stream held in memory (position, attitude and
// heartbeat frames of both versions with line noise between them), against the 11 520 bytes a
// second of a 115200-baud port.
#include "qvtsignals_mavlink.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string frame(int version, U8 msgid, U8 seq) {
    U8 payload[MAVLINK_MAX_PAYLOAD_LEN];
    for (int i = 0; i < MAVLINK_MAX_PAYLOAD_LEN; ++i)
        payload[i] = (U8)(i * 7 + seq + 1);
    U8 out[MAVLINK_MAX_FRAME_LEN];
    size_t n = MavEncodeFrame(out, version, seq, 1, 1, msgid, payload, sizeof payload);
    return std::string(reinterpret_cast<const char*>(out), n);
}

const std::string& stream() {
    static const std::string s = [] {
        std::mt19937 random(6);
        std::string all;
        for (int i = 0; i < 2000; ++i) {
            const int version = i % 2 + 1;
            all += frame(version, MAVLINK_MSG_ID_GLOBAL_POSITION_INT, (U8)i) +
                   frame(version, MAVLINK_MSG_ID_ATTITUDE, (U8)i) + frame(version, 0, (U8)i);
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

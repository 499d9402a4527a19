// The serial console as a host sees it on the camera's port: commands, status blocks with their
// parity and handshake, settings, pictures in blocks, and XMODEM judged by lrzsz's sx and rx.
#include "camera.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

const char* kSettings = "/home/mirovane/RORERE/settings.txt";
const std::string kAck = "\x06", kNak = "\x15";

// The host's end of the console: what arrived since the last look, and sending.
class Host {
  public:
    explicit Host(Sandbox& sb) : sb_(sb) {}
    // Waits for `n` more bytes and returns them ("" when they did not come in time).
    std::string next(size_t n, int timeoutMs = 20000) {
        if (!Sandbox::waitFor([&] { return sb_.consoleText().size() >= seen_ + n; }, timeoutMs))
            return "";
        std::string s = sb_.consoleText().substr(seen_, n);
        seen_ += n;
        return s;
    }
    // What arrives within `ms`.
    std::string quiet(int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        std::string s = sb_.consoleText().substr(seen_);
        seen_ += s.size();
        return s;
    }
    void send(const std::string& bytes) { sb_.writeConsole(bytes); }
    // A status or data block: `size` bytes, then their parity, which is checked here.
    std::string block(size_t size = 127) {
        std::string b = next(size + 1);
        if (b.size() != size + 1) return "";
        unsigned char parity = 0;
        for (size_t i = 0; i < size; ++i)
            parity ^= (unsigned char)b[i];
        EXPECT_EQ((unsigned char)b[size], parity) << "parity of " << b.substr(0, size);
        return b.substr(0, size);
    }
    std::string reply(const std::string& command, size_t n) {
        send(command);
        return next(n);
    }
    void skipAll() { seen_ = sb_.consoleText().size(); }

  private:
    Sandbox& sb_;
    size_t seen_ = 0;
};

std::string padded(const std::string& text) {
    return text + std::string(127 - text.size(), ' ');
}

std::string bytes(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = (char)((i * 131 + (size_t)seed * 17 + i / 7) & 0xFF);
    return s;
}

std::string picture(int number) {
    char name[64];
    snprintf(name, sizeof(name), "/home/mirovane/RORERE/ZELJPGS/QVR%05d.JPG", number);
    return name;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Starts the camera on a data disk with a settings file and waits until the start-up reloads of
// the settings are over, so a setting changed in memory from the console is not taken back by
// one of them.
void startCamera(Sandbox& sb) {
    std::string why;
    ASSERT_TRUE(StartCamera(sb, &why)) << why;
    ASSERT_TRUE(Sandbox::waitFor([&] {
        return count(sb.stderrText(), "Read Settings File success") >= 3;
    })) << sb.stderrText();
}

TEST(Console, CommandsAndReplies) {
    Sandbox sb;
    for (int i = 1; i <= 3; ++i)
        sb.writeFile(picture(i), bytes(100 * (size_t)i + 200, i));
    sb.writeFile(kSettings, "269     0\n500\n");
    ASSERT_NO_FATAL_FAILURE(startCamera(sb));
    Host host(sb);
    EXPECT_EQ(host.next(2), "OK") << "the greeting comes first";
    EXPECT_EQ(host.quiet(200), "");

    // Status: stray bytes and two '#' before the letter; NAK repeats the block unchanged.
    host.send("x\r##S");
    std::string status = host.block();
    const std::string fields =
        "S0237 V00;3 C0000 H0600 W0800 A0800 h00<0 w0100 N0003 G0100 B1388 L";
    EXPECT_EQ(status.substr(0, fields.size()), fields);
    EXPECT_NE(status.find(" I0003?7:1 T"), std::string::npos) << status;
    EXPECT_NE(status.find(" P0001 X0001 "), std::string::npos) << status;
    host.send(kNak);
    EXPECT_EQ(host.block(), status);
    host.send(kAck);
    EXPECT_EQ(host.block(),
              padded("0100 00B3 0101 0003F7A1 0103 0001C200 0107 0000 010D 0000 010E 0000 "
                     "010F 000A 0119 0000 0122 0001 0123 00000000 0126 0000"));
    host.send(kAck);
    EXPECT_EQ(host.quiet(300), "");
    // A '#' instead of the answer ends the reply (and is used up).
    host.send("#S");
    EXPECT_EQ(host.block().substr(0, fields.size()), fields);
    host.send("#");
    EXPECT_EQ(host.quiet(300), "");

    // Between commands: an NMEA sentence, an unknown letter, an argument that never completes.
    EXPECT_EQ(host.reply("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                         "#K#R0101",
                         8),
              "0003F7A1");
    // An incomplete command is dropped after its arguments stopped coming for about 2 s.
    size_t log = sb.stderrText().size();
    host.send("#R01");
    EXPECT_TRUE(sb.waitStderr("Console command R dropped", 30000, log));
    EXPECT_EQ(host.quiet(0), "");
    EXPECT_EQ(host.reply("#R0101", 8), "0003F7A1");

    // Settings changed in memory or saved, read back as 8 upper-case digits without parity.
    struct Case {
        const char* command;
        const char* tag;
        const char* value;
    };
    const Case inMemory[] = {
        {"#f0007", "0107", "00000000"},     {"#fFFFA", "0107", "FFFFFFFA"},
        {"#X0064", "0123", "00000FA0"},     {"#XFFFF", "0123", "00000FA0"},
        {"#M010D07D0", "010D", "000007D0"}, {"#M01010005", "0101", "0003F7A1"},
        {"#B0005", "0103", "0001C200"},     {"#B0010", "0103", "0001C200"},
    };
    for (const Case& c : inMemory) {
        host.send(c.command);
        EXPECT_EQ(host.reply(std::string("#R") + c.tag, 8), c.value) << c.command;
    }
    std::string saved = sb.readFile(kSettings);
    EXPECT_NE(saved.find("269     0\n"), std::string::npos) << "'M' alone saves nothing: " << saved;
    EXPECT_NE(saved.find("263     0\n"), std::string::npos) << saved;
    // 'B' with a speed from the table saves it (with everything else), for the next start.
    size_t stty = count(sb.readFile("/sim/calls.log"), "stty ");
    EXPECT_EQ(host.reply("#B000D#R0103", 8), "0000E100");
    ASSERT_TRUE(Sandbox::waitFor([&] {
        std::string s = sb.readFile(kSettings);
        return s.find("259     57600\n") != std::string::npos &&
               s.find("269     2000\n") != std::string::npos &&
               s.find("263     -6\n") != std::string::npos;
    })) << sb.readFile(kSettings);
    EXPECT_EQ(count(sb.readFile("/sim/calls.log"), "stty "), stty)
        << "the port keeps its speed now";
    host.send("#B000E#M01220000");
    EXPECT_EQ(host.reply("#R0122", 8), "00000000");
    EXPECT_NE(sb.readFile(kSettings).find("290     1\n"), std::string::npos);
    host.send("#M01F40000");
    ASSERT_TRUE(Sandbox::waitFor([&] {
        std::string s = sb.readFile(kSettings);
        return s.find("259     115200\n") != std::string::npos &&
               s.find("290     0\n") != std::string::npos;
    })) << sb.readFile(kSettings);

    // The next picture's block, and the inventory: 20 blocks, the last 17 empty.
    host.send("#A0000");
    EXPECT_EQ(host.block(), padded("S0000 E0000 T0000 C0000 F0000 s0000 h0400 w0500 NQVT0004"));
    host.send(kAck);
    host.send("#I");
    for (int i = 1; i <= 20; ++i) {
        std::string b = host.block();
        if (i <= 3) {
            int size = 100 * i + 200;
            char head[8], tail[64];
            snprintf(head, sizeof(head), "S0%c%c%c ", '0' + size / 256, '0' + size / 16 % 16,
                     '0' + size % 16);
            snprintf(tail, sizeof(tail), " C0000 F0000 s0000 h0000 w0000 NQVR%05d.JPG ", i);
            EXPECT_EQ(b.substr(0, 6), head) << b;
            EXPECT_NE(b.find(tail), std::string::npos) << b;
        } else {
            EXPECT_EQ(b, padded("S0000 E0000 T0000 C0000 F0000 s0000 h0000 w0000 N")) << i;
        }
        host.send(kAck);
    }
    EXPECT_EQ(host.quiet(300), "");

    // Picture 1 in 128-byte blocks, the last filled with zeros.
    host.send("#C0001");
    std::string data;
    for (int i = 0; i < 3; ++i) {
        data += host.block(128);
        host.send(kAck);
    }
    EXPECT_EQ(data, bytes(300, 1) + std::string(84, '\0'));
    EXPECT_EQ(host.quiet(300), "");

    // Deleting by 0-based position; FFFF deletes nothing.
    host.send("#dFFFF");
    host.quiet(500);
    EXPECT_TRUE(sb.exists(picture(1)));
    // 0001 is the second picture (0 and 1 do not both mean the first).
    host.send("#d0001");
    EXPECT_TRUE(Sandbox::waitFor([&] { return !sb.exists(picture(2)); }));
    EXPECT_TRUE(sb.exists(picture(1)));
    host.send("#d0000");
    EXPECT_TRUE(Sandbox::waitFor([&] { return !sb.exists(picture(1)); }));
    EXPECT_TRUE(sb.exists(picture(3)));

    // 'q' leaves the program without powering off.
    host.send("#q");
    int exitStatus = -1;
    ASSERT_TRUE(sb.waitExit(&exitStatus)) << sb.stderrText();
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0);
    for (const std::string& call : sb.calls())
        EXPECT_EQ(call.find("shutdown"), std::string::npos) << call;
}

// The picture count as the host reads it from the status block's 'N' field.
int pictureCount(Host& host) {
    host.skipAll();
    host.send("#S");
    std::string status = host.block();
    host.send("#"); // the settings block is not wanted
    size_t at = status.find(" N");
    return at == std::string::npos ? -1
                                   : (int)strtol(status.substr(at + 2, 4).c_str(), nullptr, 16);
}

std::string hex4(size_t value) {
    char text[8];
    snprintf(text, sizeof(text), "%04X", (unsigned)value);
    return text;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
}

// What an XMODEM sender puts on the line for `data`: the bytes, CTRLZ, zeros to a whole block.
std::string withFill(const std::string& data) {
    std::string s = data + "\x1A";
    s.resize((s.size() + 127) / 128 * 128, '\0');
    return s;
}

// Equal bytes, or where they part (binary data is not printed).
std::string sameBytes(const std::string& got, const std::string& want) {
    if (got == want) return "";
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    return "differ at byte " + std::to_string(i) + " of " + std::to_string(got.size()) +
           " (expected " + std::to_string(want.size()) + ")";
}

bool anyFileNamed(const std::string& dir, const std::string& part) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().find(part) != std::string::npos) return true;
    return false;
}

// Starts the camera with its console at `baud` (saved in the settings file with `more`) and
// makes the host's folder, `hostDir`.
void startConsoleAt(Sandbox& sb, int baud, const std::string& more, std::string* hostDir) {
    std::string speed = std::to_string(baud);
    sb.writeFile(kSettings, "259     " + speed + "\n" + more + "500\n");
    ASSERT_NO_FATAL_FAILURE(startCamera(sb));
    EXPECT_EQ(count(sb.readFile("/sim/calls.log"), "stty raw speed " + speed + "\n"), 1u)
        << "the port takes the saved speed at start";
    *hostDir = sb.dir() + "/host";
    std::filesystem::create_directories(*hostDir);
}

// A file sent by sx after a 'D' command; the camera writes it under a backslash-prefixed name.
struct Upload {
    const char* command;
    std::vector<std::string> sx;
    std::string name;
    std::string data;
};

void upload(Sandbox& sb, const std::string& hostDir, const Upload& t, int baud = 0) {
    spit(hostDir + "/" + t.name, t.data);
    auto began = std::chrono::steady_clock::now();
    ProgramResult r = sb.runOnConsole(t.sx, hostDir, t.command, 120000, baud);
    long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - began)
                  .count();
    EXPECT_EQ(r.status, 0) << t.command << ": " << r.output;
    // The file is written once the transfer has ended.
    std::string file = "/home/mirovane/\\" + t.name;
    Sandbox::waitFor([&] { return sb.readFile(file).size() >= t.data.size(); });
    EXPECT_EQ(sameBytes(sb.readFile(file), t.data), "") << t.command << " (" << ms << " ms)";
}

TEST(Console, XmodemWithLrzsz) {
    Sandbox sb;
    sb.writeFile(picture(1), bytes(5000, 1));
    sb.writeFile(picture(2), bytes(2000, 2));
    std::string host_dir;
    ASSERT_NO_FATAL_FAILURE(startConsoleAt(sb, 57600, "270     1\n", &host_dir));
    Host host(sb);
    EXPECT_EQ(host.next(2), "OK");

    // Pictures and the view image to rx, in CRC and in checksum mode (1 KB blocks either way).
    struct Send {
        const char* command;
        std::vector<std::string> rx;
        std::string expected;
    };
    sb.writeFile("/home/mirovane/VIEW.JPG", bytes(1500, 3));
    const Send sends[] = {
        {"#p0001", {"rx", "-c", "-b", "crc.bin"}, bytes(5000, 1)},
        {"#p0002", {"rx", "-b", "sum.bin"}, bytes(2000, 2)},
        {"#J", {"rx", "-c", "-b", "view.bin"}, bytes(1500, 3)},
    };
    for (const Send& t : sends) {
        ProgramResult r = sb.runOnConsole(t.rx, host_dir, t.command);
        EXPECT_EQ(r.status, 0) << t.command << ": " << r.output;
        EXPECT_EQ(sameBytes(slurp(host_dir + "/" + t.rx.back()), withFill(t.expected)), "")
            << t.command;
    }
    // A picture taken with 'H' goes out as it lies on the data disk.
    host.skipAll();
    host.send("#H");
    // The host watches the picture count of the status block ('N') until the picture is listed.
    ASSERT_TRUE(Sandbox::waitFor([&] { return pictureCount(host) == 3; })) << sb.stderrText();
    ProgramResult r = sb.runOnConsole({"rx", "-c", "-b", "capture.bin"}, host_dir, "#p0003");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sameBytes(slurp(host_dir + "/capture.bin"), withFill(sb.readFile(picture(3)))), "");

    // 't': ACK, then an autopilot block by XMODEM that becomes the next picture's metadata.
    const std::string apd = "$RBT,autopilot block for the next picture,0042,0099,end of it\n";
    spit(host_dir + "/apd.txt", apd);
    r = sb.runOnConsole({"sx", "-b", "apd.txt"}, host_dir, "#t" + hex4(apd.size()));
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(Sandbox::waitFor([&] { return pictureCount(host) == 4; })) << sb.stderrText();
    std::string taken = sb.readFile(picture(4));
    ASSERT_GT(taken.size(), 1024u);
    EXPECT_EQ(taken.substr(taken.size() - 1024, apd.size() + 6), apd + ">TIME:");
    // A block that ends before the length it announced is kept as far as it came, marked 'E'.
    std::string cut = "$RBT,cut short";
    cut += std::string(127 - cut.size(), '.') + "\n";
    spit(host_dir + "/cut.txt", cut);
    r = sb.runOnConsole({"sx", "-b", "cut.txt"}, host_dir, "#t" + hex4(200));
    EXPECT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(Sandbox::waitFor([&] { return pictureCount(host) == 5; })) << sb.stderrText();
    taken = sb.readFile(picture(5));
    ASSERT_GT(taken.size(), 1024u);
    EXPECT_EQ(taken.substr(taken.size() - 1024, cut.size() + 6), "E" + cut.substr(1) + ">TIME:");

    // Files from sx in 128-byte and 1 KB blocks.
    const Upload uploads[] = {
        {"#Dsmall.bin 00000BB8", {"sx", "-b", "small.bin"}, "small.bin", bytes(3000, 4)},
        {"#Dlarge.bin 00001388", {"sx", "-k", "-b", "large.bin"}, "large.bin", bytes(5000, 5)},
    };
    for (const Upload& t : uploads)
        upload(sb, host_dir, t);

    // A name that is not a plain one: the transfer is taken and dropped, nothing is written.
    spit(host_dir + "/evil.bin", bytes(100, 6));
    for (const char* command :
         {"#D../evil.bin 00000064", "#Dsub/evil.bin 00000064", "#D.. 00000064"}) {
        ProgramResult r = sb.runOnConsole({"sx", "-b", "evil.bin"}, host_dir, command);
        EXPECT_EQ(r.status, 0) << command << ": " << r.output;
    }
    EXPECT_FALSE(anyFileNamed(sb.dir() + "/home", "evil"));
    EXPECT_FALSE(anyFileNamed(sb.dir() + "/home", "\\.."));
    // A length that cannot be held starts no transfer, and the console goes on serving.
    host.skipAll();
    host.send("#Dhuge.bin FFFFFFFF");
    EXPECT_EQ(host.quiet(1500), "");
    EXPECT_EQ(host.reply("#R0101", 8), "0003F7A1");
    EXPECT_FALSE(sb.exists("/home/mirovane/\\huge.bin"));
}

// At 9600 baud, the slowest speed the tests pay for, on a line that carries bytes at that pace:
// uploads from sx in 1 KB and 128-byte blocks, a download to rx, each command line ended by a
// CR that reaches the camera before the first block.
TEST(Console, XmodemAtLowSpeedOnAPacedLine) {
    const int baud = 9600;
    Sandbox sb;
    sb.writeFile(picture(1), bytes(2000, 7));
    std::string host_dir;
    ASSERT_NO_FATAL_FAILURE(startConsoleAt(sb, baud, "", &host_dir));
    Host host(sb);
    EXPECT_EQ(host.next(2), "OK");
    const Upload uploads[] = {
        {"#Dkilo.bin 00000BB8\r", {"sx", "-k", "-b", "kilo.bin"}, "kilo.bin", bytes(3000, 8)},
        {"#Dsmall.bin 000003E8\r", {"sx", "-b", "small.bin"}, "small.bin", bytes(1000, 9)},
    };
    for (const Upload& t : uploads)
        upload(sb, host_dir, t, baud);
    ProgramResult r =
        sb.runOnConsole({"rx", "-c", "-b", "picture.bin"}, host_dir, "#p0001\r", 60000, baud);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(sameBytes(slurp(host_dir + "/picture.bin"), withFill(bytes(2000, 7))), "");
    // The console serves commands again.
    host.skipAll();
    EXPECT_EQ(host.reply("#R0103", 8), "00002580");
}

} // namespace

// End to end: the camera builds its image list from the data disk, numbers on from the last
// image, and starts a new event log after rolling the old one into its image-range file.
#include "sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
}

TEST(ImageStore, StartAndQuitNumberOnAndRollTheLog) {
    Sandbox sb;
    const std::string jpgs = "/home/mirovane/RORERE/ZELJPGS/";
    for (const char* f : {"QVR00003.JPG", "QVR00010.JPG", "QVR00007.TIF"})
        sb.writeFile(jpgs + f, std::string("image ") + f);
    sb.writeFile(jpgs + "README", "not an image");
    sb.writeFile("/home/mirovane/RORERE/settings.txt", "281     1\n500\n"); // m_logEvents 1
    const std::string oldLog = "CLK 000000000001 Date/Time: 05/06/2024 10:00:00\n"
                               "IMG 000000000002 00005\n"
                               "GPS 000000000003 00005 $GPGGA,1\r\n"
                               "IMG 000000000004 00006\n"
                               "IMG 000000000005 00009\n";
    sb.writeFile("/home/mirovane/RORERE/CURRENT.LOG", oldLog);

    sb.start();
    ASSERT_TRUE(sb.waitStderr("Zelmain Application Version"));
    sb.signal(SIGTERM);
    int st = 0;
    ASSERT_TRUE(sb.waitExit(&st));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);

    // The last image is number 10, so the next file number saved at quit is 11.
    std::string settings = sb.readFile("/home/mirovane/RORERE/settings.txt");
    EXPECT_NE(settings.find("\n267     11\n"), std::string::npos) << settings;

    EXPECT_EQ(sb.readFile(jpgs + "00005-00009.LOG"), oldLog);
    std::vector<std::string> log = lines(sb.readFile("/home/mirovane/RORERE/CURRENT.LOG"));
    ASSERT_GE(log.size(), 5u);
    const std::regex clk("CLK \\d{12} Date/Time: \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d");
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(std::regex_match(log[i], clk)) << log[i];
    for (const auto& l : log) EXPECT_NE(l.compare(0, 4, "IMG "), 0) << "no capture was made";

    // Nothing on the disk was touched but the log.
    for (const char* f : {"QVR00003.JPG", "QVR00010.JPG", "QVR00007.TIF"})
        EXPECT_EQ(sb.readFile(jpgs + f), std::string("image ") + f);
    EXPECT_EQ(sb.readFile(jpgs + "README"), "not an image");
}

} // namespace

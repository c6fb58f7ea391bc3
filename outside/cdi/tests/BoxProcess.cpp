// A process of the simulated box for the tests of what it leaves behind: it
// serves its control socket, says "ready" and lives until its standard input
// closes or a signal ends it. Given an MPEG-2 video elementary stream, it
// first feeds it to the video decoder, which it leaves running.

#include "cdi/cdi_sys.h"
#include "cdi/cdi_videodecoder.h"
#include "cdisim/Simulator.h"
#include "kz/BoxPath.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool feedVideo(const char* file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> es{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const int fd = cdi_open(Tolvane::boxPath(CDI_NODE_VIDEO_DECODER "0").c_str(), O_RDWR);
    VideoDecoderConfiguration_cdi config{};
    config.memoryInput = 1;
    config.streamFormat = VIDEO_STREAM_FORMAT_DEMUX_ES;
    config.encodedFormat = VIDEO_ENCODED_FORMAT_MPEG2;
    if (es.empty() || fd < 0 || cdi_ioctl(fd, VIDEO_DECODER_CONFIGURE, &config) != 0 ||
        cdi_ioctl_value(fd, VIDEO_DECODER_START, 0) != 0)
        return false;
    // As a demux hands it over, in pieces.
    for (size_t at = 0; at < es.size(); at += 4096) {
        const size_t piece = std::min<size_t>(4096, es.size() - at);
        if (cdi_write(fd, es.data() + at, piece) != static_cast<ssize_t>(piece))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // As a program started from a terminal has them, whatever the test runner left.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, SIG_DFL);
    cdisim::Simulator::instance().reset();   // the box under PAVO_BOX_ROOT
    if (argc > 1 && !feedVideo(argv[1])) {
        fprintf(stderr, "cdi_box_process: could not feed %s to the video decoder\n", argv[1]);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char c;
    while (read(STDIN_FILENO, &c, 1) > 0) {
    }
    return 0;
}

// Writes one of the benchmark images as a PNM file, for the whole-command
// comparison: pcx_bench_image KIND CONTENT WIDTH HEIGHT OUTPUT
#include "synthetic.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    benchimg::Kind kind;
    benchimg::Content content;
    if (argc != 6 || !benchimg::ParseKind(argv[1], &kind) || !benchimg::ParseContent(argv[2], &content)) {
        std::fprintf(stderr,
                     "usage: pcx_bench_image rgb|idx256|gray|idx16|bitmap photo|flat WIDTH HEIGHT OUTPUT.pnm\n");
        return 2;
    }
    int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767) {
        std::fprintf(stderr, "pcx_bench_image: width and height must be 1 to 32767\n");
        return 2;
    }
    if (!benchimg::WritePnm(benchimg::Make(kind, content, w, h), argv[5])) {
        std::fprintf(stderr, "pcx_bench_image: cannot write %s\n", argv[5]);
        return 1;
    }
    return 0;
}

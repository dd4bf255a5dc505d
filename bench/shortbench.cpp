// Times the short form of a file in a huge folder, as UnZip Now asks for it (and the way back).
//
//   shortbench FOLDER NAME [RUNS]
#include "platform/ShortName.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: shortbench FOLDER NAME [RUNS]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + QString::fromLocal8Bit(argv[2]);
    // With no third argument there are 11 runs.
    const int runs = argc > 3 ? std::atoi(argv[3]) : 11;
    std::vector<double> there, back;
    QString shortForm;
    // Each run times both directions, and the round trip must return exactly the path it started
    // from, or the program exits with status 1.
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        shortForm = platform::shortPathName(path);
        // nsecsElapsed divided by 1e6 gives milliseconds.
        there.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const QString resolved = platform::resolveDosPath(shortForm);
        back.push_back(t.nsecsElapsed() / 1e6);
        if (resolved != path) {
            std::fprintf(stderr, "%s resolves to %s, not to the file\n", qPrintable(shortForm), qPrintable(resolved));
            return 1;
        }
    }
    // After sorting, the middle element is the median; with 11 runs that is index 5, the sixth
    // fastest.
    std::sort(there.begin(), there.end());
    std::sort(back.begin(), back.end());
    std::printf("short form %s: median %.1f ms; resolving it back: median %.1f ms (%d runs)\n",
        qPrintable(shortForm), there[there.size() / 2], back[back.size() / 2], runs);
    return 0;
}

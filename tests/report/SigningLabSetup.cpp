// Makes the signing set-up that the signing tests of one ctest run copy: signing_lab_setup <folder>.

#include "SigningLab.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: signing_lab_setup <folder>\n");
        return 2;
    }
    try {
        SigningLab::makeShared(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

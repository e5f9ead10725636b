// A program that starts Qt Core and ends: the least any Qt program pays to start, which the
// command line's start-up is measured against.

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    return 0;
}

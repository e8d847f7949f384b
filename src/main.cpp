#include "velmord.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Velmord velmord;
    return app.exec();
}

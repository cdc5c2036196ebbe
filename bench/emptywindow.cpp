// The floor of the program's start: a bare Qt window of the program's size,
// shown and then idle, with nothing in it.
#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(521, 381);
    window.show();
    return app.exec();
}

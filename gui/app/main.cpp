// Placeholder entry point; replaced by the real start-up.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("Pictorelle");
    label.show();
    return app.exec();
}

// The benchmark's yardstick: a bare Qt Widgets program with the main window's four controls at the
// same size, built in the same tree with the same flags. Enter on its button hides it into the tray,
// so both of the program's states have a counterpart. SIGTERM ends it through the event loop.

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier terminate(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &app, &QApplication::quit);
    struct sigaction action = {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Morvik baseline"));
    window.setFixedSize(570, 132);

    auto *days = new QComboBox(&window);
    days->setEditable(true);
    days->addItems({QStringLiteral("понедельник"), QStringLiteral("вторник"), QStringLiteral("среду"),
                    QStringLiteral("четверг"), QStringLiteral("пятницу"), QStringLiteral("субботу"),
                    QStringLiteral("воскресенье")});
    days->setGeometry(288, 40, 145, 28);
    auto *hours = new QLineEdit(&window);
    hours->setGeometry(480, 40, 33, 28);
    auto *minutes = new QLineEdit(&window);
    minutes->setGeometry(520, 40, 33, 28);
    auto *ok = new QPushButton(QStringLiteral("ОК"), &window);
    ok->setGeometry(224, 88, 105, 25);
    ok->setAutoDefault(true);

    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGreen);
    QSystemTrayIcon tray{QIcon(pixmap)};
    QObject::connect(ok, &QPushButton::clicked, &window, [&] {
        tray.show();
        window.hide();
    });

    window.show();
    ok->setFocus();
    return app.exec();
}

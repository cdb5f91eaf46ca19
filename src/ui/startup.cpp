/*
 * Answers the command line before any window exists, and turns ending signals into a close of the
 * main window from its event loop. The signal handler only writes one byte into one end of a
 * socket pair, and a QSocketNotifier on the other end reads it and closes the window. The socket
 * pair and the saved previous handlers are file-level state, so only the first CloseOnSignals that
 * gets a pair installs handlers, and only its destructor restores them.
 */
#include "ui/startup.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>

#include "ui/about_box.h"

namespace dravo::ui {

QString CommandLineReply(const QStringList& arguments) {
  // Any extra word makes the arguments an image path, so only a lone switch gets a reply; "--help
  // foo" yields empty.
  if (arguments.size() != 1) return QString();
  const QString& a = arguments.front();
  if (a == QStringLiteral("--version") || a == QStringLiteral("-v"))
    return QStringLiteral("dravoiso (Dravo ISO Maker) ") + VersionText() + QLatin1Char('\n');
  if (a == QStringLiteral("--help") || a == QStringLiteral("-h"))
    return QStringLiteral(
        "Usage: dravoiso [IMAGE]\n"
        "       dravoiso /cdburner\n"
        "Browse, edit, convert and save CD and DVD image files.\n"
        "\n"
        "  IMAGE        the image file to open (the words after the program name,\n"
        "               joined with one blank, are its path)\n"
        "  /cdburner    show only the burn dialog\n"
        "  -h, --help   show this text\n"
        "  -v, --version  show the version\n"
        "\n"
        "For scripts, dravoiso-cli does every job of the program; see\n"
        "dravoiso-cli --help.\n");
  return QString();
}

bool IsBurnerSwitch(const QStringList& arguments) {
  // Only the first word is checked, so "/CDBURNER x" also counts.
  return !arguments.isEmpty() &&
         arguments.front().compare(QStringLiteral("/cdburner"), Qt::CaseInsensitive) == 0;
}

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[3];

void OnSignal(int) {
  // Only async-signal-safe work is done here: one write, with errno restored so the interrupted
  // code sees its own value.
  const int saved = errno;
  const char byte = 1;
  // A full socket already holds a wake-up; nothing is lost.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
  errno = saved;
}

}  // namespace

CloseOnSignals::CloseOnSignals(QWidget* window) : QObject(window), window_(window) {
  // A later object finds the pair open and stays inert with no notifier, so its destructor does
  // nothing either.
  if (g_pipe[0] >= 0) return;  // one window per process listens
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { Arrived(); });
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume rather than failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

CloseOnSignals::~CloseOnSignals() {
  if (!notifier_) return;
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  delete notifier_;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void CloseOnSignals::Arrived() {
  char bytes[64];
  // Drains every pending byte, so signals arriving together close the window once; on the
  // non-blocking socket an empty read returns -1 instead of waiting.
  while (::read(g_pipe[1], bytes, sizeof bytes) > 0) {
  }
  // As the close box: the close query decides.
  window_->close();
}

}  // namespace dravo::ui

#pragma once

// The Qt application object of the app: a failure that escapes an event handler is caught in
// notify() and handed to the unhandled-exception handler (the app reports it and runs on).

#include <QGuiApplication>

#include <exception>
#include <functional>

namespace Rivulo {

class RivuloApplication : public QGuiApplication {
    Q_OBJECT
public:
    using UnhandledExceptionHandler = std::function<void(std::exception_ptr)>;

    RivuloApplication(int& argc, char** argv);

    void SetUnhandledExceptionHandler(UnhandledExceptionHandler handler);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    UnhandledExceptionHandler handler_;
};

}  // namespace Rivulo

/*
 * Wraps Qt's event delivery in a try block; with no handler set, what escapes an event is dropped.
 */
#include "app/shell/RivuloApplication.h"

#include <iostream>

namespace Rivulo {

RivuloApplication::RivuloApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

void RivuloApplication::SetUnhandledExceptionHandler(UnhandledExceptionHandler handler) {
    handler_ = std::move(handler);
}

bool RivuloApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        // Marked handled: the app keeps running.
        if (handler_) {
            // A failure of the handler itself is swallowed, so that it cannot unwind through Qt's
            // event loop.
            try {
                handler_(std::current_exception());
            } catch (...) {
            }
        }
        return false;
    }
}

}  // namespace Rivulo

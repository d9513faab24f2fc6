/*
 * Finds windows on the X display by title and acts on them from outside the program that owns
 * them. Named walks the window tree and keeps the viewable windows whose title matches exactly
 * and, unless pid is 0, whose process does too; closing, resizing and focusing take the first of
 * them. Those calls end with RoundTrip, so that the server has read the request before the
 * connection closes. Connections are not shared: each lasts for one call, and the wait opens a new
 * one for every poll.
 */
#include "tests/support/app/XWindows.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace Rivulo::Testing {

namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// The 0 asks the server to create an unknown atom, so XCB_ATOM_NONE here means that the request
// failed. Replies come from malloc and are the caller's to free.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

// The limit of 1024 counts 32-bit units, so at most 4096 bytes are read. A missing property and a
// failed request both give an empty string.
std::string Property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::string value;
    if (reply != nullptr) {
        value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
    }
    return value;
}

// Every window below the root, two levels down (no window manager: top levels are the root's
// children; with one, its frames hold them).
void Visit(xcb_connection_t* c, xcb_window_t window, int depth, const std::function<void(xcb_window_t)>& visit) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    // A window can vanish between being listed and being asked; its subtree is then skipped.
    if (tree == nullptr) {
        return;
    }
    xcb_window_t* children = xcb_query_tree_children(tree);
    // Copied so that the reply can be freed before the recursion.
    std::vector<xcb_window_t> list(children, children + xcb_query_tree_children_length(tree));
    std::free(tree);
    for (xcb_window_t child : list) {
        visit(child);
        // Named starts with depth 1: the root's children are visited, then theirs at depth 0,
        // where the descent stops.
        if (depth > 0) {
            Visit(c, child, depth - 1, visit);
        }
    }
}

// A property that is missing or shorter than four bytes gives 0, so a window without _NET_WM_PID
// never matches a nonzero pid.
uint32_t Cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    const std::string value = Property(c, window, property);
    uint32_t number = 0;
    if (value.size() >= sizeof number) {
        std::memcpy(&number, value.data(), sizeof number);
    }
    return number;
}

std::vector<xcb_window_t> Named(xcb_connection_t* c, const std::string& title, int pid) {
    const xcb_atom_t netName = Atom(c, "_NET_WM_NAME");
    const xcb_atom_t netPid = Atom(c, "_NET_WM_PID");
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<xcb_window_t> found;
    Visit(c, root, 1, [&](xcb_window_t window) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        // Either title property will do, since a program may set just one of them.
        if (viewable && (Property(c, window, XCB_ATOM_WM_NAME) == title || Property(c, window, netName) == title) &&
            (pid == 0 || Cardinal(c, window, netPid) == static_cast<uint32_t>(pid))) {
            found.push_back(window);
        }
    });
    return found;
}

// A round trip: the server has read what was sent before it.
bool RoundTrip(xcb_connection_t* c) {
    // Taken here so that an error to this request is freed and not left in the event queue. A true
    // result means the server got this far, not that the earlier requests succeeded.
    xcb_generic_error_t* error = nullptr;
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error);
    const bool done = reply != nullptr;
    std::free(reply);
    std::free(error);
    return done;
}

Connection Connect() {
    Connection c(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    // xcb_connect returns an object even when it fails, and that must be disconnected too; leaving
    // the function with c does so.
    if (xcb_connection_has_error(c.get()) != 0) {
        return Connection(nullptr, &xcb_disconnect);
    }
    return c;
}

}  // namespace

bool WaitForWindowNamed(const std::string& title, std::chrono::milliseconds deadline, int pid) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The X server tells no one of another client's windows without a window manager: asked
    // every 50 ms, within the deadline.
    while (CountWindowsNamed(title, pid) < 1) {
        // Checked after the count, so even a zero deadline looks once. A count of -1, no
        // connection, is retried like 0.
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Tells "no such window" (0) from "no X server to ask" (-1).
int CountWindowsNamed(const std::string& title, int pid) {
    Connection c = Connect();
    return c ? static_cast<int>(Named(c.get(), title, pid).size()) : -1;
}

bool CloseWindowNamed(const std::string& title, int pid) {
    Connection c = Connect();
    if (!c) {
        return false;
    }
    std::vector<xcb_window_t> windows = Named(c.get(), title, pid);
    if (windows.empty()) {
        return false;
    }
    // Asks the program to close the window itself, as a window manager would, so its own closing
    // code runs. With an empty event mask the server delivers the message to the client that
    // created the window.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = windows.front();
    event.type = Atom(c.get(), "WM_PROTOCOLS");
    event.data.data32[0] = Atom(c.get(), "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c.get(), 0, windows.front(), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip before the disconnect: a server that sees the hang-up before it has read the
    // request drops it, and the message would never be sent.
    return RoundTrip(c.get());
}

bool ResizeWindowNamed(const std::string& title, int width, int height, int pid) {
    Connection c = Connect();
    // X refuses a size of zero, and a negative one would wrap in the cast below: -1 becomes
    // 4294967295.
    if (!c || width <= 0 || height <= 0) {
        return false;
    }
    std::vector<xcb_window_t> windows = Named(c.get(), title, pid);
    if (windows.empty()) {
        return false;
    }
    // The values must follow the order of the mask's bits, width before height.
    const uint32_t size[] = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    xcb_configure_window(c.get(), windows.front(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    return RoundTrip(c.get());
}

bool FocusWindowNamed(const std::string& title, int pid) {
    Connection c = Connect();
    if (!c) {
        return false;
    }
    // An empty title leaves XCB_NONE, which takes the focus from every window: key presses are
    // dropped until a new focus is set. The pid plays no part then.
    xcb_window_t window = XCB_NONE;
    if (!title.empty()) {
        std::vector<xcb_window_t> windows = Named(c.get(), title, pid);
        if (windows.empty()) {
            return false;
        }
        window = windows.front();
    }
    xcb_set_input_focus(c.get(), XCB_INPUT_FOCUS_NONE, window, XCB_CURRENT_TIME);
    return RoundTrip(c.get());
}

}  // namespace Rivulo::Testing

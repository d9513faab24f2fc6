/*
 * Starts the two programs in order, keeps an sd-bus connection of its own and drives the mock
 * through it. The constructor returns only when the logind name has an owner, so a client may call
 * at once. Afterwards a test reads back what the mock recorded, or swaps its PowerOff for a
 * failing one. These methods share one connection without a lock, so an instance belongs to one
 * thread at a time. Failed calls and unreadable replies throw, while a wait for inhibitors that
 * runs out returns false.
 */
#pragma once

// A private D-Bus bus with python3-dbusmock's logind on it: a dbus-daemon on a socket in a temporary
// folder and the mock attached to it as the "system bus". Nothing here touches the machine's buses:
// both programs get a clean environment that names only the private bus, and every test process
// marks itself a test run, so that the logind client refuses the real system bus.

#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helper/LogindClient.h"
#include "helper/tests/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace Rivulo::Testing {

// Set before main: any logind client in this process refuses the system bus.
inline const bool kMarkedTestRun = [] {
    ::setenv(Helper::kTestingVariable, "1", 1);
    return true;
}();

// The text fields of one ListInhibitors entry; the uid and pid are read but dropped.
struct MockInhibitor {
    std::string What, Who, Why, Mode;
};

class PrivateLogindBus {
public:
    PrivateLogindBus() : temp_("rivulo-bus") {
        socket_ = (temp_ / "bus").string();
        address_ = "unix:path=" + socket_;
        auto config = temp_ / "bus.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the daemon reads it. The policy lets a client own any name, which the mock needs to
        // claim org.freedesktop.login1.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>"
            << address_
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8",
                                     "HOME=" + temp_.Path().string(), "DBUS_SYSTEM_BUS_ADDRESS=" + address_,
                                     "DBUS_SESSION_BUS_ADDRESS=" + address_};
        // With --nofork the daemon stays our direct child, so Running() and Output() speak of the
        // process that serves the bus.
        daemon_ =
            std::make_unique<ChildProcess>("/usr/bin/dbus-daemon",
                                           std::vector<std::string>{"--config-file=" + config.string(),
                                                                    "--nofork", "--nopidfile", "--nosyslog"},
                                           env);
        // Connecting doubles as the readiness check: the mock starts only once there is a bus to
        // attach to.
        if (!Connect()) {
            throw std::runtime_error("the private bus did not start: " + daemon_->Output());
        }
        // The --system option makes the mock use the bus named by DBUS_SYSTEM_BUS_ADDRESS, which
        // env points at the private socket.
        mock_ = std::make_unique<ChildProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{"-m", "dbusmock", "--system", "--template", "logind"}, env);
        // A running process is not yet a usable logind, so wait for its bus name. If the mock
        // exits early, the loop ends at once with its output instead of using up the 30 seconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!NameHasOwner("org.freedesktop.login1")) {
            if (std::chrono::steady_clock::now() > deadline || !mock_->Running()) {
                throw std::runtime_error("the mock logind did not come up: " + mock_->Output());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ~PrivateLogindBus() {
        // Close our connection first, then stop the mock, and last the daemon that both depend on.
        if (bus_ != nullptr) {
            sd_bus_flush_close_unref(bus_);
        }
        mock_.reset();
        daemon_.reset();
    }

    const std::string& Address() const { return address_; }

    // The refusal of the system bus stays on, so clients of the private bus pass through the same
    // address check.
    Helper::LogindSettings Settings() const { return Helper::LogindSettings{address_, true}; }

    std::vector<MockInhibitor> Inhibitors() {
        sd_bus_message* reply = Call("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "ListInhibitors", "");
        std::vector<MockInhibitor> result;
        Check(sd_bus_message_enter_container(reply, 'a', "(ssssuu)"));
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;
        // The read gives a positive result for an entry and 0 at the end of the array, so an empty
        // list gives an empty vector; a negative result throws.
        while (Check(sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid)) > 0) {
            // The pointers lead into the reply, so the strings are copied before it is released.
            result.push_back({what, who, why, mode});
        }
        sd_bus_message_unref(reply);
        return result;
    }

    // Waits until the mock holds `count` inhibitors (it lifts one when the descriptor closes).
    bool WaitForInhibitors(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // The count must match exactly: waiting for 1 while 2 are held goes on polling. The list
        // is queried at least once, even with a zero timeout.
        while (Inhibitors().size() != count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The "interactive" argument of every PowerOff call the mock received.
    std::vector<bool> PowerOffCalls() {
        sd_bus_message* m = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        Check(sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.DBus.Mock", "GetMethodCalls", &error, &m, "s", "PowerOff"));
        std::vector<bool> calls;
        // The reply is an array of calls, each with a time and an array of variant arguments. A
        // single PowerOff(false) comes back as {false}.
        Check(sd_bus_message_enter_container(m, 'a', "(tav)"));
        while (Check(sd_bus_message_enter_container(m, 'r', "tav")) > 0) {
            uint64_t time;
            Check(sd_bus_message_read(m, "t", &time));
            Check(sd_bus_message_enter_container(m, 'a', "v"));
            // Stays -1 when a call was logged without arguments, which then reads as true and
            // cannot pass for a call without interaction.
            int interactive = -1;
            while (Check(sd_bus_message_enter_container(m, 'v', "b")) > 0) {
                Check(sd_bus_message_read(m, "b", &interactive));
                // Containers are left in the reverse order of entry (variant, argument array,
                // call), otherwise the next call could not be read.
                Check(sd_bus_message_exit_container(m));
            }
            Check(sd_bus_message_exit_container(m));
            Check(sd_bus_message_exit_container(m));
            calls.push_back(interactive != 0);
        }
        sd_bus_message_unref(m);
        return calls;
    }

    void ClearCalls() {
        sd_bus_message_unref(Call("org.freedesktop.login1", "/org/freedesktop/login1",
                                  "org.freedesktop.DBus.Mock", "ClearCalls", ""));
    }

    // Replaces PowerOff with one that fails as polkit would, or restores it.
    void RefusePowerOff(bool refuse) {
        // The mock runs this text as Python; the raised exception reaches the caller as a D-Bus
        // error with this name and message.
        const char* code =
            refuse ? "raise dbus.exceptions.DBusException('Interactive authentication required.', "
                     "name='org.freedesktop.DBus.Error.InteractiveAuthorizationRequired')"
                   : "";
        sd_bus_message* m = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The five strings are interface, method, input signature, output signature and code. The
        // input stays one boolean, which PowerOffCalls() reads back.
        Check(sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.DBus.Mock", "AddMethod", &error, &m, "sssss",
                                 "org.freedesktop.login1.Manager", "PowerOff", "b", "", code));
        sd_bus_message_unref(m);
    }

private:
    bool Connect() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        for (;;) {
            sd_bus* bus = nullptr;
            // Each attempt uses a new bus object, since one that failed to start is not reused.
            // Being a bus client makes sd-bus register with the daemon, which calls to named
            // services need.
            if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
                sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
                bus_ = bus;
                return true;
            }
            sd_bus_unref(bus);
            if (std::chrono::steady_clock::now() > deadline || !daemon_->Running()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool NameHasOwner(const char* name) {
        sd_bus_message* m = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int owned = 0;
        // A failed call counts as "no owner", so the constructor simply polls again.
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", &error, &m, "s", name) >= 0) {
            sd_bus_message_read(m, "b", &owned);
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(m);
        return owned != 0;
    }

    // Sends no arguments, whatever signature is given. The caller owns the returned reply and must
    // unref it.
    sd_bus_message* Call(const char* destination, const char* path, const char* interface, const char* member,
                         const char* /*signature*/) {
        sd_bus_message* m = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(bus_, destination, path, interface, member, &error, &m, "");
        if (r < 0) {
            // Copied first, because freeing the error also frees its message.
            std::string text = error.message ? error.message : "call failed";
            sd_bus_error_free(&error);
            throw std::runtime_error(std::string(member) + ": " + text);
        }
        return m;
    }

    // Passes the result on, so that loops can tell an element (above 0) from the end (0).
    static int Check(int result) {
        if (result < 0) {
            throw std::runtime_error("bus message: " + std::to_string(result));
        }
        return result;
    }

    // Declared first and so destroyed last: the folder outlives the processes that use it.
    TempDir temp_;
    std::string socket_;
    std::string address_;
    std::unique_ptr<ChildProcess> daemon_;
    std::unique_ptr<ChildProcess> mock_;
    sd_bus* bus_ = nullptr;
};

}  // namespace Rivulo::Testing

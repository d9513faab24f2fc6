// A child program for the namespace tests: runs the real searchers and devices inside the network
// namespace it was started in, one command per line on standard input, one answer per line on
// standard output.
//
//   upnp-discover <ms>              NatUtility's registered searcher; "found <local> <device>" or "timeout"
//   pmp-discover <gateway> <ms>     a NAT-PMP searcher given the gateway; "found <local> <public>" or "timeout"
//   create <TCP|UDP> <private> <public> [description]   "ok" or "error <code> <message>"
//   delete <TCP|UDP> <private> <public>                 "ok" or "error ..."
//   all                             "mappings <n>" and n lines "mapping <proto> <public> <private> <description>"
//   specific <TCP|UDP> <public>     one "mapping ..." line, or "error ..."
//   external                        "external <address>" or "error ..."

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "engine/nat/NatUtility.h"
#include "engine/nat/PmpSearcher.h"

using namespace Zelvano;

namespace {

std::mutex mutex;
std::condition_variable changed;
std::shared_ptr<INatDevice> device;

void Found(ISearcher&, const DeviceEventArgs& args) {
    std::lock_guard lock(mutex);
    if (!device) {
        device = args.Device;
    }
    changed.notify_all();
}

bool WaitForDevice(int milliseconds) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [] { return device != nullptr; });
}

Protocol ReadProtocol(const std::string& text) {
    return text == "UDP" ? Protocol::Udp : Protocol::Tcp;
}

std::string Line(const Mapping& mapping) {
    return "mapping " + std::string(mapping.Protocol == Protocol::Tcp ? "TCP" : "UDP") + " " +
           std::to_string(mapping.PublicPort) + " " + std::to_string(mapping.PrivatePort) + " " + mapping.Description;
}

std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') {
        rest.erase(0, 1);
    }
    return rest;
}

void Run(const std::string& command, std::istringstream& in) {
    if (command == "upnp-discover") {
        int ms = 5000;
        in >> ms;
        NatUtility::DeviceFound().Add(Found);
        NatUtility::StartDiscovery();
        std::cout << (WaitForDevice(ms) ? "found " + device->LocalAddress() + " " + device->ToString() : "timeout");
        NatUtility::StopDiscovery();
        return;
    }
    if (command == "pmp-discover") {
        std::string gateway;
        int ms = 5000;
        in >> gateway >> ms;
        static std::shared_ptr<PmpSearcher> searcher;
        searcher = PmpSearcher::Create(MakeUdpTransport(), {gateway});
        searcher->DeviceFound().Add(Found);
        searcher->Start();
        if (WaitForDevice(ms)) {
            std::cout << "found " << device->LocalAddress() << " " << device->GetExternalIP();
        } else {
            std::cout << "timeout";
        }
        return;
    }
    if (!device) {
        std::cout << "error 0 no device";
        return;
    }
    if (command == "create" || command == "delete") {
        std::string protocol;
        int privatePort = 0;
        int publicPort = 0;
        in >> protocol >> privatePort >> publicPort;
        Mapping mapping(ReadProtocol(protocol), privatePort, publicPort);
        mapping.Description = Rest(in);
        if (command == "create") {
            device->CreatePortMap(mapping);
        } else {
            device->DeletePortMap(mapping);
        }
        std::cout << "ok";
    } else if (command == "all") {
        const auto mappings = device->GetAllMappings();
        std::cout << "mappings " << mappings.size();
        for (const auto& mapping : mappings) {
            std::cout << "\n" << Line(mapping);
        }
    } else if (command == "specific") {
        std::string protocol;
        int port = 0;
        in >> protocol >> port;
        std::cout << Line(device->GetSpecificMapping(ReadProtocol(protocol), port));
    } else if (command == "external") {
        std::cout << "external " << device->GetExternalIP();
    } else {
        std::cout << "error 0 unknown command " << command;
    }
}

}  // namespace

int main() {
    std::string text;
    while (std::getline(std::cin, text)) {
        std::istringstream in(text);
        std::string command;
        in >> command;
        if (command == "quit") {
            break;
        }
        try {
            Run(command, in);
        } catch (const MappingException& failure) {
            std::cout << "error " << failure.ErrorCode() << " " << failure.what();
        } catch (const std::exception& failure) {
            std::cout << "error 0 " << failure.what();
        }
        std::cout << std::endl;
    }
    return 0;
}

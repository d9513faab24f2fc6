#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "helper/AppLauncher.h"
#include "helper/Console.h"
#include "helper/LogindClient.h"
#include "helper/Tendrel.h"
#include "platform/core/Log.h"

int main(int argc, char** argv) {
    // A closed standard output must not end the helper; every socket write already avoids SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    Rivulo::Platform::Logger::ReloadFromEnvironment();

    Rivulo::Helper::Console console(std::cout, Rivulo::Helper::Console::StandardOutputIsTerminal());
    Rivulo::Helper::LogindClient power(Rivulo::Helper::LogindSettings::FromEnvironment());
    Rivulo::Helper::AppLauncher launcher;
    Rivulo::Helper::Tendrel tendrel(console, power, launcher);
    return tendrel.Main(std::vector<std::string>(argv, argv + argc));
}

#pragma once

// Commands for the helper program (Tendrel): the model asks it to shut the device down.

#include <memory>
#include <string>

#include "platform/core/Task.h"

namespace Rivulo::Model {

class IHelperCommands {
public:
    virtual ~IHelperCommands() = default;
    // Hands the helper one parameter group; true when it was delivered.
    virtual Rivulo::Platform::Task<bool> SendCommand(std::string parameterGroup) = 0;
};

// Starts "tendrel" from the folder of the running program with the parameter group as its one
// argument (the app plugs in its own SendCommand instead).
std::shared_ptr<IHelperCommands> LaunchingHelperCommands();

}  // namespace Rivulo::Model

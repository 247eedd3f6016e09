#pragma once

#include <stdexcept>

// The system could not give a resource the program asked for (a timer, say).
class EOutOfResources : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

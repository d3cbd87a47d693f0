// Asio and Beast with the include that g++ 12 needs in C++23 mode; only networking files include it.
#pragma once

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

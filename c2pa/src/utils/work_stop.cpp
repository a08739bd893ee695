/*
 * Keeps one stop token per thread. A scope object installs its token and puts the previous one
 * back when destroyed, so nested scopes must end in reverse order.
 */
#include "c2pa/utils/work_stop.hpp"

#include <string>
#include <utility>

namespace c2pa::utils {

namespace {

thread_local std::stop_token current;

}  // namespace

WorkStopScope::WorkStopScope(std::stop_token token)
    : previous_(std::exchange(current, std::move(token))) {}

WorkStopScope::~WorkStopScope() { current = std::move(previous_); }

bool work_stop_requested() { return current.stop_requested(); }

std::stop_token current_work_stop() { return current; }

Error work_stopped() { return Error::other(std::string("canceled")); }

}  // namespace c2pa::utils

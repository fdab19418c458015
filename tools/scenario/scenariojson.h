#pragma once
// The runner's JSON output: compact, keys in insertion order, numbers as people
// write them (whole numbers without a fraction, others in their shortest exact
// decimal form, never an exponent below 1e15).

#include <boost/json/value.hpp>

#include <string>

std::string WriteJson(const boost::json::value& value);

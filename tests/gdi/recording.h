// What the recording test driver saw: every DDI call with the contents of
// the objects it was given, as name/value texts.
#pragma once

#include <map>
#include <string>
#include <vector>

struct RecordedCall {
  std::string name;
  std::map<std::string, std::string> values;
  std::string operator[](const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
};

struct RecordingLog {
  std::vector<RecordedCall> calls;
};

extern "C" RecordingLog* ZtpRecordingLog();

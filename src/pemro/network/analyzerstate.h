#pragma once

#include <array>
#include <string>

// What the network analyzer found, kept for the whole run so that its values survive closing and reopening
// the window.
namespace pemro::network {

struct NetworkAnalyzerState {
    std::string simOperatorName;       // home operator name from AT+COPN; "- - -" when not found
    std::string operatorName;          // from AT+COPS?; "No Operator Selected" when none
    std::string generation;            // "2G", "3G", "4G" or "- - -"
    std::string technology;            // access technology name ("GSM", "E-UTRAN" ...) or "- - -"
    int currentAccessTechnology = -1;  // of the current operator; -1 when none
    std::string operatorNameCache;     // the AT+COPN answer of the first successful query of the run
    std::string workingCell;           // serving-cell text of the last #MONI query

    // The general page's values, never reset by closing the window.
    int registrationState = 0;         // stat of the last AT+CREG? answer; 100 for an answer of no such form
    bool iotSelectionSupported = false; // AT#WS46=? was answered
    std::array<int, 7> networkModePositions{-1, -1, -1, -1, -1, -1, -1}; // combo positions of 12,22,25,28..31
    std::array<int, 3> iotTechPositions{-1, -1, -1};                    // combo positions of 0, 1, 2
};

} // namespace pemro::network

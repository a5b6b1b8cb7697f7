/*
 * Builds the two reference texts that the script language writes about itself. The command list is
 * joined from a fixed table of text blocks, while the complete help is collected by asking the
 * help printers for their texts in the order of their enumeration. Neither function writes output
 * or keeps state: RunExecute calls them for its Clac and ClacHelp sections and hands the results
 * to the host's AppendOutput. A command therefore enters the first text through a block in the
 * table, and the second through its printer's place in the enumeration.
 */
#include "pemro/script/clac.h"

#include <string_view>
#include <utility>

#include "pemro/script/helptextdata.h"

namespace pemro::script {

namespace {

// One string per block; the blocks are joined by an empty line.
constexpr std::string_view kCommandList[] = {
    "VH##RUN_SEQ\r\n\tVH##RUN_SEQ \"root name\"[,<index>]\r\n",
    "VH##STOP_SEQ\r\n\tVH##STOP_SEQ\r\n",
    "VH##NEXT\r\n\tVH##NEXT[+<index>]\r\n",
    "VH##SET_PARAMETER\r\n\tVH##SET_PARAMETER <identifier> <stringvalue>\r\n",
    "VH##LIST_PARAMETERS\r\nVH##CLEAR_PARAMETERS_SET\r\n",
    "VH##IIF  or  VH##IF\r\n"
    "\tVH##IIF "
    "\"<ATCommand>\"~<Timeout>~\"[<Prefix>]\"~<HowManyValues>~\"<Condition>\"~\"<OnTRUE>\"~\"<OnFALSE>\"~"
    "\"[<OnERROR>]\"~\"[<OnTIMEOUT>]\"\r\n"
    "  or\r\n"
    "\tVH##IF\r\n"
    "\tATCommand : \"<ATCommand>\"\r\n"
    "\tTimeout : <Timeout>\r\n"
    "\tPrefix : \"[<Prefix>]\"\r\n"
    "\tHowManyValues : <HowManyValues>\r\n"
    "\tCondition : \"<Condition>\"\r\n"
    "\tOnTRUE : \"<OnTRUE>\"\r\n"
    "\tOnFALSE : \"<OnFALSE>\"\r\n"
    "\tOnERROR : \"[<OnERROR>]\"\r\n"
    "\tOnTIMEOUT : \"[<OnTIMEOUT>]\"\r\n",
    "VH##DO_ITER  +  VH##ITERATE\r\n"
    "\tVH##DO_ITER <n>, <\"Sequence_A\">\r\n"
    "\tVH##ITERATE <\"Sequence_B\">[,<\"Sequence_C\"> | VH##NEXT]\r\n",
    "VH##SET_ITERATION_VARIABLE\r\n\tVH##SET_ITERATION_VARIABLE <identifier> <n>\r\n",
    "VH##LIST_ITERATION_VARIABLES\r\nVH##CLEAR_ITERATION_VARIABLES\r\n",
    "VH##DO_LOOP  +  VH##ENDLOOP\r\n"
    "\tVH##DO_LOOP <\"Sequence_A\">\r\n"
    "\tVH##ENDLOOP [<\"Sequence_B\">]\r\n",
    "VH##STOP_LOOP\r\n\tVH##STOP_LOOP[+<index>]\r\n",
    "VH##WAIT_FOR_OK  or  VH##WAIT_4_OK\r\n"
    "\tVH##WAIT_FOR_OK \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"[<OnTIMEOUT>]\"\r\n"
    "  or\r\n"
    "\tVH##WAIT_4_OK\r\n"
    "\tATCommand : \"<ATCommand>\"\r\n"
    "\tTimeout : <Timeout>\r\n"
    "\tOnOK : \"<OnOK>\"\r\n"
    "\tOnTIMEOUT : \"[<OnTIMEOUT>]\"\r\n",
    "VH##WAIT_OK_ERROR\r\n"
    "\tVH##WAIT_OK_ERROR \"<ATCommand>\"~<Timeout>~\"<OnOK>\"~\"<OnERROR>\"~\"[<OnTIMEOUT>]\"\r\n",
    "VH##WAIT_FOR_URC  or  VH##WAIT_4_URC\r\n"
    "\tVH##WAIT_FOR_URC \"<URC>\"~<Timeout>~\"<OnURC>\"~\"[<OnTimeout>]\"\r\n"
    "  or\r\n"
    "\tVH##WAIT_4_URC\r\n"
    "\tURC : \"<URC>\"\r\n"
    "\tTimeout : <Timeout>\r\n"
    "\tOnURC : \"<OnURC>\"\r\n"
    "\tOnTimeout : \"[<OnTimeout>]\"\r\n",
    "VH##WAIT&COUNT_FOR_URC  or  VH##WAIT&COUNT_4_URC\r\n"
    "VH##LIST_WAITED_URC\r\n"
    "VH##STOPWAITING_FOR_URC\r\n"
    "\tVH##STOPWAITING_FOR_URC <URC> | #n | ALL\r\n",
    "VH##ZEROCOUNTER_FOR_URC\r\n\tVH##ZEROCOUNTER_FOR_URC <URC> | #n | ALL\r\n",
    // A line holding one tab stands in for the empty line before WOK.
    "VH##WAIT_FOR_CONNECT  or  VH##WAIT_4_CONNECT\r\n"
    "\tVH##WAIT_FOR_CONNECT ... ...\r\n"
    "  or\r\n"
    "\tVH##WAIT_4_CONNECT\r\n"
    "\t... : \"...\"\r\n"
    "\t... : ...\r\n"
    "\t\r\n"
    "VH##WOK\r\n"
    "\tVH##WOK .... ....\r\n",
    "VH##SET_WOK_TIMEOUT\r\n\tVH##SET_WOK_TIMEOUT <WOK_TIMEOUT_VALUE>\r\n",
    "VH##GET_WOK_TIMEOUT\r\n",
    "VH##WPROMPT\r\n\tVH##WPROMPT .... ....\r\n",
    "VH##WCONNECT\r\n\tVH##WCONNECT .... ....\r\n",
    "VH##SET_WCONNECT_TIMEOUT\r\n\tVH##SET_WCONNECT_TIMEOUT <WCONNECT_TIMEOUT_VALUE>\r\n",
    "VH##GET_WCONNECT_TIMEOUT\r\n",
    "VH##WECHOSTRING\r\n\tVH##WECHOSTRING .... ....\r\n",
    "VH##GET_RESULT_VALUES\r\n\tVH##GET_RESULT_VALUES .... ....\r\n",
    "VH##LAST_RESULT_VALUES\r\n\tVH##LAST_RESULT_VALUES .... ....\r\n",
    "VH##LRV\r\n\tVH##LRV ... ...\r\n",
    "VH##COMMENT\r\n\tVH##COMMENT <Comment>\r\n",
    "VH##CHANGE_COM\r\n\tVH##CHANGE_COM <COM#>\r\n",
    "VH##REFRESH_COM\r\n",
    "VH##ACTIVE_STOPWATCH\r\nVH##DEACTIVE_STOPWATCH\r\n",
    "VH##CLEAR_OUTPUT_SCREEN\r\n",
    "VH##SLEEP\r\nVH##SLEEP_1000\r\nVH##SLEEP_3000\r\nVH##SLEEP_AND_RUN_SEQ\r\n",
    "VH##CONNECT\r\n",
    "VH##RECONNECT_AT 110\r\nVH##RECONNECT_AT 300\r\nVH##RECONNECT_AT 600\r\nVH##RECONNECT_AT 1200\r\n"
    "VH##RECONNECT_AT 2400\r\nVH##RECONNECT_AT 4800\r\nVH##RECONNECT_AT 9600\r\nVH##RECONNECT_AT 14400\r\n"
    "VH##RECONNECT_AT 19200\r\nVH##RECONNECT_AT 28800\r\nVH##RECONNECT_AT 38400\r\nVH##RECONNECT_AT 57600\r\n"
    "VH##RECONNECT_AT 115200\r\nVH##RECONNECT_AT 230400\r\nVH##RECONNECT_AT 460800\r\nVH##RECONNECT_AT "
    "921600\r\n",
    "VH##START_LOGGING\r\nVH##STOP_LOGGING\r\n",
    "VH##TEXT_VS_HEX YES\r\nVH##TEXT_VS_HEX 1\r\n",
    "VH##INPUT_HEX\r\n",
    "VH##SHOW_ALL_AT_CMD\r\nVH##HIDE_ALL_AT_CMD\r\n",
    "VH##SHOW_ALWAYS_MAIN_DLG\r\nVH##DONT_SHOW_ALWAYS_MAIN_DLG\r\n",
    "VH##HEX_VIEW YES\r\nVH##HEX_VIEW 1\r\nVH##HEX_VIEW NO\r\nVH##HEX_VIEW 0\r\n",
    "VH##TIME_STAMP YES\r\nVH##TIME_STAMP 1\r\nVH##TIME_STAMP NO\r\nVH##TIME_STAMP 0\r\n",
    "VH##LOCAL_ECHO YES\r\nVH##LOCAL_ECHO 1\r\nVH##LOCAL_ECHO NO\r\nVH##LOCAL_ECHO 0\r\n",
    "VH##LOCAL_ECHO_TIME_STAMP YES\r\nVH##LOCAL_ECHO_TIME_STAMP 1\r\nVH##LOCAL_ECHO_TIME_STAMP NO\r\n"
    "VH##LOCAL_ECHO_TIME_STAMP 0\r\n",
    "VH##DTR_RAISE_ACTIVE\r\nVH##DTR_DROP_INACTIVE\r\n",
    "VH##DTR_EVENTS\r\nVH##SHOW_DTR_EVENTS\r\n",
    "VH##RTS_RAISE_ACTIVE\r\nVH##RTS_DROP_INACTIVE\r\n",
    "VH##RTS_EVENTS\r\nVH##SHOW_RTS_EVENTS\r\n",
    "VH##CTS_EVENTS\r\nVH##SHOW_CTS_EVENTS\r\n",
    "VH##BND_GET_LTE_BANDS\r\nVH##BND_SET_LTE_BANDS\r\n",
    "VH##UPLOAD_FILE\r\n\tVH##UPLOAD_FILE <filepath>,<folderpath>\r\n",
    "VH##DOWNLOAD_FILE\r\n\tVH##DOWNLOAD_FILE <filepath>,<folderpath>\r\n",
    "VH##KOLVANE_UPLOAD\r\n\tVH##KOLVANE_UPLOAD <filepath>\r\n",
    "VH##KOLVANE_UPLOAD_CLOSE\r\n\tVH##KOLVANE_UPLOAD_CLOSE <filepath>\r\n",
    "VH##KOLVANE_UPLOAD_RUN\r\n\tVH##KOLVANE_UPLOAD_RUN <filepath>\r\n",
    "VH##KOLVANE_DOWNLOAD\r\n\tVH##KOLVANE_DOWNLOAD <....>\r\n",
    "VH##RESTART_PEMRO\r\n",
    "VH##RUN_PEMRO\r\n",
    "VH##SET_MYT\r\nVH##SHOW_MYT\r\n",
    "VH##CLAC\r\nVH##CLAC_HELP\r\nVH##INIT_FOR_KVCLIENT\r\n",
};

// The printers of the complete help, in the order it shows them: the enumeration up to INIT_FOR_KVCLIENT.
constexpr auto kLastInCompleteHelp = HelpPrinter::InitForKvclient;

} // namespace

// Copies the table into one string in table order. The table is written out by hand and nothing
// here ties it to the keywords that are dispatched, so a new command stays out of the list until
// it gets a block. A block has to end in \r\n, because the join below counts on its last line
// being closed.
std::string CommandList()
{
    std::string text;
    for (std::string_view block : kCommandList) {
        // The separator goes in front of a block rather than after it, so the list neither starts
        // nor ends with an empty line. As a block closes its own last line, one more \r\n is
        // enough: "VH##NEXT[+<index>]\r\n", then "\r\n", then "VH##SET_PARAMETER" shows one empty
        // line. Testing text works as a first-block check because the first block is not empty.
        if (!text.empty())
            text += "\r\n";
        text += block;
    }
    return text;
}

// Walks the printers from value 0 up to and including kLastInCompleteHelp, so the enumeration
// decides both which texts appear and their order. A printer placed before InitForKvclient joins
// the complete help with no change here; one placed after it stays out.
std::vector<std::string> CompleteHelp()
{
    std::vector<std::string> writes;
    // The counter is an int because an enumeration has no built-in increment. Its value is cast
    // straight back, so the printers up to the last one must be numbered from 0 without gaps.
    for (int printer = 0; printer <= static_cast<int>(kLastInCompleteHelp); ++printer) {
        // A printer that yields no text is skipped and leaves no empty entry, so an index into the
        // result is not a printer's number. The text is moved because it lives only for this if
        // statement.
        if (auto text = PrintCommandHelp(static_cast<HelpPrinter>(printer), false))
            writes.push_back(std::move(*text));
    }
    return writes;
}

} // namespace pemro::script

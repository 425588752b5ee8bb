// The folder run's log as a table: a CSV row for each line of the log.
#pragma once

#include <string>
#include <string_view>

// `field` appended to `to` as one CSV field: in double quotes, each double
// quote doubled, when it holds a comma, a double quote, a carriage return or
// a line feed; as it is otherwise. Nothing is altered for spreadsheets.
void appendcsv(std::string& to, std::string_view field);

// Whether `field`, escaped as the log escapes (no line end left in it),
// needs quotes: whether it holds a comma or a double quote.
bool quotesescaped(std::string_view field);

// The table's first row, with its line end and without (csvheader): the
// log line's fields, the facts of the command file, and the message last
// (it often holds commas).
inline constexpr std::string_view csvheaderline =
    "status,path,output,notices,input_type,input_format,input_record_length,input_block_length,"
    "output_type,output_format,output_record_length,output_block_length,delimited,commands,move,"
    "pack,unpack,numeric,bit,select,delete,insert,other,constant_bytes,message\n";
inline constexpr std::string_view csvheader = csvheaderline.substr(0, csvheaderline.size() - 1);

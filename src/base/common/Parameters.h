#pragma once

#include <QString>
#include <QStringList>

// Reading parameter strings: items of a name, a separator and a value, separated by a delimiter, a
// value holding the delimiter written in double quotes.
namespace cvGeneral {

// The value of the first item called `name` (letter case ignored), or an empty text. With a separator
// and a delimiter (every message and command line: "=" and " "), items are read in order and a name
// counts only where an item begins, never inside a quoted value, so text inside a value cannot pose as
// an item. With `decode`, each "{0x22}" of the value becomes a double quote and each "{0x7B}" an opening
// brace (AppendParameter and AppendExactParameter write them), in one pass from left to right.
QString GetParameterValue(const QString& text, const QString& name,
                          const QString& separator = QStringLiteral("="), bool decode = false,
                          const QString& delimiter = QStringLiteral(" "));

// The same, with the item-start rule applied only when `addDelimiters` is true.
QString GetParameterValueEx(const QString& text, const QString& name,
                            const QString& separator = QStringLiteral("="), bool decode = false,
                            const QString& delimiter = QStringLiteral(" "), bool addDelimiters = true);

// Appends one item as GeneralServices::AppendParameter does, and also writes a value that holds the
// text "{0x" in double quotes with the brace of each "{0x" written as "{0x7B}", so that GetParameterValue
// with decoding reads every value back exactly (a file name holding a literal "{0x22}" included). The
// download helper's requests and replies are written with it.
void AppendExactParameter(QString& text, const QString& name, const QString& value);

// The items of a message text in order ("name=value" each, a quoted value kept whole with its quotes),
// read as GetParameterValue reads them: blank-separated, a double quote opening a quoted value only
// right after an item's "=", so that a quote inside an unquoted value (a file name holding one) does
// not swallow the items after it.
QStringList ParameterItems(const QString& text);

// How a masked message text shows the login items it leaves out: as the name with an empty value
// ("Password="), or not at all.
enum class MaskedLogin { EmptyValue, NoPair };

// A message text for the diagnostic log: the value of every Password and Username item left out (a
// user name may be a token: "https://TOKEN@host/"), and the login written inside any address in it
// (WithoutAddressLogins). A first word without "=" (the "GET" of a download request) is kept. Every
// request to the download helper and every reply that is logged goes through this one mask.
QString MaskPassword(const QString& text, MaskedLogin masked = MaskedLogin::EmptyValue);

} // namespace cvGeneral

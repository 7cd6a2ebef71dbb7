#include "ui/data_exchange.h"

#include "ui/dialog.h"
#include "ui/message_box.h"

#include <QLineEdit>

#include <limits>

namespace ostrel::ui {
namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

// The C library's isspace() in the "C" locale, which the digit scan skips on its own.
bool IsSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r'; }

}  // namespace

ParsedInteger ParseInteger(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i])) ++i;
    const QChar first = i < n ? text[i] : QChar(u'\0');

    qsizetype j = i;
    while (j < n && IsSpace(text[j])) ++j;
    bool negative = false;
    if (j < n && (text[j] == u'+' || text[j] == u'-')) {
        negative = text[j] == u'-';
        ++j;
    }
    const qsizetype digitsStart = j;
    // Accumulated as a magnitude with room for one past INT32_MAX, the most negative value; past
    // that the digits only count as too many.
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<std::int32_t>::max()) + 1;
    long long magnitude = 0;
    bool beyond = false;
    while (j < n && text[j] >= u'0' && text[j] <= u'9') {
        magnitude = magnitude * 10 + (text[j].unicode() - u'0');
        if (magnitude > kLimit) {
            beyond = true;
            magnitude = kLimit;
        }
        ++j;
    }
    if (j == digitsStart) return {};
    if (!negative && magnitude == kLimit) beyond = true;

    while (j < n && IsBlank(text[j])) ++j;
    if (j != n) return {};
    if (beyond) return {std::nullopt, true};
    const long long value = negative ? -magnitude : magnitude;
    if (value == 0 && first != u'0') return {};
    return {static_cast<std::int32_t>(value), false};
}

QString FormatInteger(std::int32_t value) { return QString::number(value); }

DataExchange::DataExchange(Dialog& dialog, bool saveAndValidate) : dialog_(dialog), saveAndValidate_(saveAndValidate) {}

void DataExchange::Fail(int id) {
    failed_ = true;
    if (auto* edit = qobject_cast<QLineEdit*>(dialog_.GetDlgItem(id))) edit->selectAll();
    if (QWidget* control = dialog_.GetDlgItem(id)) control->setFocus(Qt::OtherFocusReason);
}

void DDX_Text(DataExchange& dx, int id, std::int32_t& value) {
    if (dx.Failed()) return;
    auto* edit = qobject_cast<QLineEdit*>(dx.GetDialog().GetDlgItem(id));
    Q_ASSERT_X(edit, "DDX_Text", "the id names no edit box of this dialog");
    if (!edit) return;
    if (!dx.SaveAndValidate()) {
        edit->setText(FormatInteger(value));
        return;
    }
    const ParsedInteger parsed = ParseInteger(edit->text());
    if (parsed.value) {
        value = *parsed.value;
        return;
    }
    MessageBox(&dx.GetDialog(), QString::fromUtf8(parsed.outOfRange ? kIntegerRangePrompt : kIntegerPrompt), QString(),
               MessageIcon::Warning);
    dx.Fail(id);
}

}  // namespace ostrel::ui

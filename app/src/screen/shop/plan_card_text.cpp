/*
 * Picks the price, period label and cleaned description a card shows, translating the label and
 * leaving missing fields empty.
 */
#include "plan_card_text.h"

#include "decimal_text.h"
#include "translation/clash_translation.h"

PlanCardText PlanCardText::of(const Plan& plan)
{
    PlanCardText text;
    text.name = plan.name.value_or(QString());
    text.content = plainContent(plan.content.value_or(QString()));
    // Presence decides, not the amount: a monthly price of 0 is shown as "0.0" and still hides the
    // one-time price.
    if (plan.monthPrice) {
        text.amount = formatYuan(*plan.monthPrice);
        text.period = ClashTranslations::instance().translate(QStringLiteral("月付"));
    } else if (plan.onetimePrice) {
        text.amount = formatYuan(*plan.onetimePrice);
        text.period = ClashTranslations::instance().translate(QStringLiteral("一次性"));
    }
    return text;
}

QString PlanCardText::plainContent(const QString& content)
{
    QString plain = content;
    plain.remove(QStringLiteral("<br/>"));
    return plain;
}

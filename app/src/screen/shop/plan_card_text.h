#pragma once

#include "bean/sub_plan.h"

#include <QString>

// What a plan card shows for one plan.
struct PlanCardText
{
    QString name;
    // Empty when the plan has neither price; the card then shows no price box.
    QString amount;
    QString period;
    QString content;

    // A plan with both prices shows its monthly one: it is the first period
    // a buyer compares, and the card has room for one amount only.
    static PlanCardText of(const Plan& plan);
    // The panel's "<br/>" markers removed, not turned into line breaks.
    static QString plainContent(const QString& content);
};

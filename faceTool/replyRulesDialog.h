#pragma once

#include <QDialog>

#include <optional>

#include "callbackTool/replyRules.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace faceTool {

class Dialogs;

// "应答规则" (objectName "replyRulesDialog"): the rules in front of the two receivers, listed
// and edited. A rule acts only while its "生效" is ticked; the receivers count and spend the rules
// on their own threads, and the list follows. It stays open beside the window.
class ReplyRulesDialog : public QDialog {
    Q_OBJECT
public:
    ReplyRulesDialog(callbackTool::ReplyRules& rules, Dialogs& dialogs, QWidget* parent);

    // The table's columns.
    enum Column { Number, Active, Port, Path, Action, Scope, Seed, ColumnCount };

    // A pointer's objectName is its member name.
    struct Ui {
        QTableWidget* replyRuleTable = nullptr; // one row per rule; "生效" ticks it on and off
        QComboBox* replyRulePort = nullptr;     // 8888 / 9999
        QComboBox* replyRulePath = nullptr;     // editable: the port's paths offered
        QComboBox* replyRuleAction = nullptr;   // 应答状态码 / 延迟 / 断开连接
        QLineEdit* replyRuleStatus = nullptr;
        QLineEdit* replyRuleBody = nullptr;  // empty: no body
        QLineEdit* replyRuleDelay = nullptr; // ms
        QComboBox* replyRuleScope = nullptr; // 接下来 N 个 / 比例 %
        QLineEdit* replyRuleCount = nullptr;
        QLineEdit* replyRuleShare = nullptr;
        QLineEdit* replyRuleSeed = nullptr;
        QPushButton* replyRuleFreshSeed = nullptr; // "新种子"
        QPushButton* replyRuleAdd = nullptr;
        QPushButton* replyRuleUpdate = nullptr; // the selected rule replaced by the one edited
        QPushButton* replyRuleRemove = nullptr;
    } ui;

    void replyRuleAddClick();
    void replyRuleUpdateClick();
    void replyRuleRemoveClick();
    void replyRuleFreshSeedClick();

    // The selected rule's number; 0 when none is selected.
    int selectedRule() const;
    // The table's row of a rule; -1 when it is not listed.
    int rowOf(int id) const;

private:
    void showRules();    // the table from the set, the selection kept
    void editSelected(); // the selected rule into the editor
    void offerPaths();   // the port's paths in the path box
    void enableFields(); // the fields the action and the scope use
    void activeTicked(QTableWidgetItem* item);
    // The rule in the editor; a refusal with its reason (and nullopt) when a field is not valid.
    std::optional<callbackTool::ReplyRule> editedRule();

    callbackTool::ReplyRules& m_rules;
    Dialogs& m_dialogs;
    bool m_showing = false; // the table being filled: its ticks are not the operator's
};

} // namespace faceTool

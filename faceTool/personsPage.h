#pragma once

#include <QWidget>

#include "faceTool/session.h"

class QCheckBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace faceTool {

class BulkImportDialog;
class DropDown;
class ImageBox;

// The page "人员管理" (objectName "TabSheet3"): person records, face photos, the recognition
// record query and its results as a table.
class PersonsPage : public QWidget, private SessionUser {
    Q_OBJECT
public:
    PersonsPage(Session& session, QWidget* parent);

    // A pointer's objectName is its member name, except where a comment names it.
    struct Ui {
        QGroupBox* personGroup = nullptr;    // objectName "GroupBox10"
        QGroupBox* facePhotoGroup = nullptr; // objectName "GroupBox9"
        QGroupBox* recordGroup = nullptr;    // objectName "GroupBox11"
        QLineEdit* id = nullptr;
        QLineEdit* name = nullptr;
        QLineEdit* idcardNum = nullptr;
        QLineEdit* iDNumber = nullptr;
        QLineEdit* password = nullptr;
        QCheckBox* facePermission = nullptr;
        QCheckBox* idCardPermission = nullptr;
        QCheckBox* faceAndCardPermission = nullptr;
        QCheckBox* iDPermission = nullptr;
        QCheckBox* passwordPermission = nullptr;
        QLabel* cardHintLabel = nullptr; // objectName "Label8"
        QPushButton* createPerson = nullptr;
        QPushButton* personUpdate = nullptr;
        QPushButton* presonDelete = nullptr;
        QPushButton* findPerson = nullptr;
        QPushButton* cardReg = nullptr;
        QPushButton* bulkImport = nullptr; // "批量导入": opens the bulk enrollment dialog
        QPushButton* DelAllPerson = nullptr;
        ImageBox* faceImg = nullptr;
        QPushButton* imgSelect = nullptr;
        QPushButton* createFace = nullptr;
        QPushButton* deviceRegFace = nullptr;
        QPushButton* CleanAll = nullptr;
        QLabel* facePending = nullptr; // the one pending picture: file, size, which box chose it
        QCheckBox* isEasyWay = nullptr;
        QLineEdit* FindPersonID = nullptr;
        DropDown* recModel = nullptr;
        QDateTimeEdit* startTime = nullptr;
        QDateTimeEdit* endTime = nullptr;
        QPushButton* recordFind = nullptr;
        QTableView* recordTable = nullptr; // the last record query's results, one row per record
        QPushButton* recordExport = nullptr;
    } ui;

    void createPersonClick();
    void personUpdateClick();
    void presonDeleteClick();
    void DelAllPersonClick();
    void findPersonClick();
    void cardRegClick();
    void imgSelectClick();
    void createFaceClick();
    void deviceRegFaceClick();
    void CleanAllClick();
    void recordFindClick();
    void bulkImportClick();
    void recordExportClick();

    // The bulk enrollment dialog, made by the first bulkImportClick; null before.
    BulkImportDialog* bulkImportDialog() const { return m_bulkImport; }
    // The last record query's results.
    QStandardItemModel& records() { return *m_records; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override; // the record group's resizes

private:
    void buildRecordTable();
    void placeRecordFields(bool wide);                // the record query one field a row, or two by two
    void showRecordTable(const QString& recordsJson); // the records array as JSON text
    void updatePendingCaption();

    BulkImportDialog* m_bulkImport = nullptr;
    QStandardItemModel* m_records = nullptr;
    QLabel* m_recordCaptions[4] = {};
    bool m_recordWide = false;
    int m_recordWideWidth = 0; // the record group's width from which its fields go two by two
};

} // namespace faceTool

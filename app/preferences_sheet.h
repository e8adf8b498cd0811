// "Display Preferences": the Units and Map pages. The pages write straight
// into g_settings whenever they are left (or the sheet confirmed); the frame
// saves the settings on OK and reloads them on Cancel.
#pragma once

#include <QDialog>
#include <QWidget>

class CDataExchange;
class QButtonGroup;
class QLineEdit;
class QTabWidget;

// What a page of the sheet is: its fields are shown when it becomes the
// current page and stored when it is left.
class CPropertyPage : public QWidget {
  Q_OBJECT
 public:
  explicit CPropertyPage(QWidget* parent = nullptr) : QWidget(parent) {}
  bool UpdateData(bool bSaveAndValidate);

 protected:
  virtual void DoDataExchange(CDataExchange& dx) = 0;
};

class CPrefUnitsPage : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPrefUnitsPage(QWidget* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange& dx) override;

 private:
  QButtonGroup* m_latLonGroup;    // 1028, 1029
  QButtonGroup* m_timeGroup;      // 1024, 1025
  QButtonGroup* m_velocityGroup;  // 1032, 1030, 1031
  QButtonGroup* m_altitudeGroup;  // 1034, 1033
};

class CPrefMapPage : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CPrefMapPage(QWidget* parent = nullptr);

 protected:
  void DoDataExchange(CDataExchange& dx) override;

 private:
  QLineEdit* m_scaleEdit;     // 1095
  QLineEdit* m_latEdit;       // 1040
  QLineEdit* m_lonEdit;       // 1041
  QLineEdit* m_ringEdits[3];  // 1336 to 1338
};

class CPreferencesSheet : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kUnitsPage = 0;
  static constexpr int kMapPage = 1;

  // Opens on `startPage`.
  CPreferencesSheet(QWidget* parent, int startPage);

  int GetActiveIndex() const;
  CPropertyPage* GetPage(int index) const;
  QTabWidget* Tabs() const { return m_tabs; }

 public slots:
  void accept() override;  // OK: the current page stores its fields first

 private:
  void OnCurrentChanged(int index);

  QTabWidget* m_tabs;
  CPropertyPage* m_pages[2];
  int m_nActive = -1;
  bool m_bSwitching = false;
};

// The widget boundary: Windows-1252 texts in, Windows-1252 texts out. Setters compare first, so
// a poll that brings the same texts again repaints nothing.
#pragma once

#include <QString>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

QString toQString(const std::string& bytes);
std::string fromQString(const QString& text);

std::string textOf(const QLineEdit* edit);
void setText(QLineEdit* edit, const std::string& text);
void setCaption(QLabel* label, const std::string& text);
void setCaption(QPushButton* button, const std::string& text);
// Grid cells are addressed as (column, row).
void setCell(QTableWidget* grid, int column, int row, const std::string& text);
std::string cellText(const QTableWidget* grid, int column, int row);

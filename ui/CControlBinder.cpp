#include "ui/CControlBinder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextDocument>

#include "controls/CControlTexts.h"
#include "controls/ControlId.h"

CControlBinder::CControlBinder(CControlTexts& t, QObject* parent) : QObject(parent), texts(t) {
    // Direct from the window thread, queued from the bench thread.
    connect(&texts, &CControlTexts::changed, this, &CControlBinder::Apply);
    connect(&texts, &CControlTexts::valveMarksChanged, this, &CControlBinder::ApplyValveMarks);
}

void CControlBinder::Bind(int id, QWidget* w) {
    widgets.insert(id, w);
    Seed(id, w);
    ListenTo(id, w);
}

void CControlBinder::Seed(int id, QWidget* w) {
    // Read before any write below brings the store's state back to the widget.
    const QString tip = w->toolTip();
    texts.SetEnabled(id, w->isEnabled());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        texts.SetText(id, b->text());
        texts.SetChecked(id, b->isChecked());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        texts.SetText(id, e->text());
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        texts.SetText(id, p->toPlainText());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i) {
            items << c->itemText(i);
        }
        texts.SetItems(id, items);
        texts.SetSelection(id, c->currentIndex());
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        QStringList items;
        for (int i = 0; i < l->count(); ++i) {
            items << l->item(i)->text();
        }
        texts.SetItems(id, items);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        texts.SetText(id, label->text());
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        texts.SetText(id, g->title());
    }
    // Last, once the store holds what the widget shows: the control table's own tooltip
    // stays until the bench says something in its place.
    texts.SetTip(id, tip);
}

void CControlBinder::ListenTo(int id, QWidget* w) {
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        connect(b, &QAbstractButton::toggled, this,
                [this, id](bool on) { texts.SetChecked(id, on); });
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // Every change of the text, not only typing: a paste, an assistive tool writing
        // through the accessibility interface, or the program's own setText. A store write
        // that Apply brings to the field is made with the field's signals blocked, and
        // would change nothing in the store anyway, so no change goes round in a loop.
        connect(e, &QLineEdit::textChanged, this,
                [this, id](const QString& t) { texts.SetText(id, t); });
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        connect(p, &QPlainTextEdit::textChanged, this,
                [this, id, p] { texts.SetText(id, p->toPlainText()); });
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        connect(c, &QComboBox::currentIndexChanged, this,
                [this, id](int index) { texts.SetSelection(id, index); });
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        connect(l, &QListWidget::currentRowChanged, this,
                [this, id](int row) { texts.SetSelection(id, row); });
    }
}

void CControlBinder::Apply(int id) {
    QWidget* w = widgets.value(id);
    if (w == nullptr) {
        return;
    }
    // The store is the truth: a queued notice reads the latest state, so a late notice
    // never puts back an older text over a newer edit.
    CControlTexts::State s = texts.Get(id);
    if (const int v = CControlTexts::ValveIndex(id); v >= 0 && marksShown) {
        s.checked = ((shownMarks >> v) & 1) != 0;
        s.text = CControlTexts::ValveMark(s.checked);
    }
    const QSignalBlocker quiet(w);
    w->setEnabled(s.enabled);
    // Plain text, never markup: a tip holds device paths and names from outside.
    if (const QString tip =
            s.tip.isEmpty() ? QString() : Qt::convertFromPlainText(s.tip, Qt::WhiteSpaceNormal);
        w->toolTip() != tip) {
        w->setToolTip(tip);
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->text() != s.text) {
            b->setText(s.text);
        }
        if (b->isCheckable() && b->isChecked() != s.checked) {
            b->setChecked(s.checked);
        }
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (e->text() != s.text) {
            e->setText(s.text);
        }
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(w)) {
        if (p->toPlainText() != s.text) {
            p->setPlainText(s.text);
        }
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i) {
            items << c->itemText(i);
        }
        if (items != s.items) {
            c->clear();
            c->addItems(s.items);
        }
        if (c->currentIndex() != s.selection) {
            c->setCurrentIndex(s.selection);
        }
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        if (l->count() != s.items.size()) {
            // Appending is the usual change (the script echo); rebuild only otherwise.
            bool prefix = l->count() < s.items.size();
            for (int i = 0; prefix && i < l->count(); ++i) {
                prefix = l->item(i)->text() == s.items.at(i);
            }
            if (!prefix) {
                l->clear();
            }
            for (int i = l->count(); i < s.items.size(); ++i) {
                l->addItem(s.items.at(i));
            }
        } else {
            for (int i = 0; i < l->count(); ++i) {
                if (l->item(i)->text() != s.items.at(i)) {
                    l->item(i)->setText(s.items.at(i));
                }
            }
        }
        if (l->currentRow() != s.selection) {
            l->setCurrentRow(s.selection);
        }
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text() != s.text) {
            label->setText(s.text);
        }
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        if (g->title() != s.text) {
            g->setTitle(s.text);
        }
    }
}

void CControlBinder::ApplyValveMarks(std::uint32_t on, std::uint32_t changed) {
    shownMarks = on;
    marksShown = true;
    for (int v = 0; v < 32; ++v) {
        if (((changed >> v) & 1) == 0) {
            continue;
        }
        auto* b = qobject_cast<QAbstractButton*>(widgets.value(ControlId::kValveButtons[v]));
        if (b == nullptr) {
            continue;
        }
        const bool valveOn = ((on >> v) & 1) != 0;
        const QSignalBlocker quiet(b);
        if (const QString mark = CControlTexts::ValveMark(valveOn); b->text() != mark) {
            b->setText(mark);
        }
        // For assistive tools, which read a button's check and not its caption.
        if (b->isCheckable() && b->isChecked() != valveOn) {
            b->setChecked(valveOn);
        }
    }
}

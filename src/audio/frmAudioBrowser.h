#pragma once

#include <QWidget>

#include <memory>

class QCloseEvent;
class QKeyEvent;
class QLabel;
struct News4Context;

// The cart browser window over the profile's cart store.
//
// Least form until the audio browser lands: it binds to the cart store and the logged-on directory
// user and shows them; it lists no carts yet.
class frmAudioBrowser : public QWidget
{
    Q_OBJECT
public:
    explicit frmAudioBrowser(News4Context& context, QWidget* parent = nullptr);

    bool Cancelled = false;

    // Binds the browser to the cart store PlaySysAudio and, when the directory exists, to its user.
    void Form_Load();
    bool IsBoundToCartStore() const { return boundToCartStore_; }
    QString BoundUser() const { return boundUser_; }
    // Unloads from code: the browser's settings are stored and the window goes.
    void Unload();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    News4Context& ctx_;
    QLabel* lblCartStore_ = nullptr;
    bool boundToCartStore_ = false;
    bool unloading_ = false;
    QString boundUser_;
};

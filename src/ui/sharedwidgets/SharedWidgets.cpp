// Windows of the shared services: the folder browser, the copy progress window and the input box.

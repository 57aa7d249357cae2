"""Reading command lines, install forms and the files an install reads."""

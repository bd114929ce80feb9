// placeholder, replaced by the search core

BATCH
    'heat.pde', "layered.pde" ; 'transient'
    DELAY = 5
END

# bash completion for tramelo                                             -*- shell-script -*-
# Offers the commands and options `tramelo --help` lists, each command's own after it, folders after
# --analyze, --organize and --forget-marks (and --selftest, and for the window's own folder argument), reports or
# journals after --undo, and the two documents after --diff. It works best with the bash-completion
# package, whose helpers it uses when they are loaded; without them it completes from bash's own COMP_WORDS
# and compgen.

# Folders matching the word being completed.
_tramelo_folders() {
    if declare -F _filedir >/dev/null; then
        _filedir -d
        return
    fi
    # Names are quoted and folders get their slash as with file names; outside a completion (a test calling
    # the function) compopt has nothing to change. One name a line, so that spaces stay inside names.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}

# Documents Tramelo reads (PDF, DOCX, ODT and OTT, RTF, HTML, TXT, Markdown), and the folders that may hold them.
_tramelo_documents() {
    if declare -F _filedir >/dev/null; then
        _filedir '@(pdf|PDF|docx|DOCX|odt|ODT|ott|OTT|rtf|RTF|html|HTML|htm|HTM|txt|TXT|md|MD)'
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(
        compgen -d -- "$cur"
        local extension
        for extension in pdf PDF docx DOCX odt ODT ott OTT rtf RTF html HTML htm HTM txt TXT md MD; do
            compgen -f -X "!*.$extension" -- "$cur"
        done
    )
}

# Reports and journals (*.json, *.jsonl), and the folders that may hold them.
_tramelo_reports() {
    if declare -F _filedir >/dev/null; then
        _filedir '@(json|jsonl)'
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(
        compgen -d -- "$cur"
        compgen -f -X '!*.json' -- "$cur"
        compgen -f -X '!*.jsonl' -- "$cur"
    )
}

_tramelo() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]-}
        prev=
        ((cword > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]-}
    fi

    case $prev in
        --analyze | --organize | --forget-marks | --selftest)
            _tramelo_folders
            return
            ;;
        --undo | --plan)
            _tramelo_reports
            return
            ;;
        --exclude)
            _tramelo_documents
            return
            ;;
        --diff)
            _tramelo_documents
            return
            ;;
        --layout)
            mapfile -t COMPREPLY < <(compgen -W 'plana final-primero' -- "$cur")
            return
            ;;
        --threshold)
            mapfile -t COMPREPLY < <(compgen -W '0.50 0.60 0.70 0.80 0.85 0.90 0.95 0.99' -- "$cur")
            return
            ;;
    esac

    # The second document after --diff.
    if ((cword >= 3)) && [[ ${words[cword - 2]} == --diff && $cur != -* ]]; then
        _tramelo_documents
        return
    fi

    local command="" word
    for word in "${words[@]:1:cword-1}"; do
        case $word in
            --analyze | --organize | --undo | --diff | --download-model | --forget-marks | --help | --version)
                command=$word
                ;;
        esac
    done

    local options
    case $command in
        --analyze) options='--threshold --recursive --semantic --json --verbose' ;;
        --organize) options='--copy --move --threshold --recursive --semantic --plan --exclude --no-loose --layout --yes --verbose' ;;
        --undo) options='--yes --verbose' ;;
        --diff) options='--json --verbose' ;;
        --download-model) options='--verbose' ;;
        --forget-marks) options='--verbose' ;;
        --help | --version) options='' ;;
        *)
            # With no command yet, a word that is not an option is the folder the window opens on.
            if [[ $cur != -* ]]; then
                _tramelo_folders
                return
            fi
            options='--analyze --organize --undo --diff --download-model --forget-marks --help --version'
            ;;
    esac
    # Each option is accepted once: those already on the line are not offered again.
    local given=" ${words[*]:1:cword-1} " option offered=()
    for option in $options; do
        # --exclude may name one document after another.
        [[ $option != --exclude && $given == *" $option "* ]] && continue
        # --copy and --move exclude each other.
        [[ $option == --copy || $option == --move ]] && [[ $given == *" --copy "* || $given == *" --move "* ]] &&
            continue
        offered+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
} &&
    complete -F _tramelo tramelo
